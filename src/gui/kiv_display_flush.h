// Hands the window system the drawing this process still holds in its connection's buffer.
//
// A frame the framework has painted goes out as an image request that the display library may keep
// buffered until the message loop next reads from the connection; a long job run on the message
// thread right after a paint (building the racks of a patch) would keep that frame off the screen
// for as long as the job takes. Message thread only.
#pragma once

namespace kiv::gui {

/** Sends every buffered request to the window system and waits until it has handled them, so a
    painted frame is on the screen before a long job starts; nothing without a display. Message
    thread only. */
void SendPendingDrawing();

}  // namespace kiv::gui
