// Hands the window system the drawing this process still holds in its connection's buffer.
//
// A frame the framework has painted goes out as an image request that the display library may keep
// buffered until the message loop next reads from the connection; a long job run on the message
// thread right after a paint (building the racks of a patch) would keep that frame off the screen
// for as long as the job takes. Message thread only.
#pragma once

namespace juce {
class Component;
}

namespace kiv::gui {

/** Sends every buffered request to the window system and waits until it has handled them, so a
    painted frame is on the screen before a long job starts; nothing without a display. Message
    thread only. */
void SendPendingDrawing();

/** Takes the component's window off the desktop once the window system has handled every request
    sent so far; nothing when it is not on the desktop. The framework frees a window's shared-memory
    frame as the window goes, without waiting for the server: a window removed before the server
    attached its newest frame (an editor closed or moved to another parent just after it opened or
    grew) left the server an attach of memory already gone, which it refuses with an X error.
    Message thread only. */
void RemoveFromDesktopAfterDrawing(juce::Component& window);

}  // namespace kiv::gui
