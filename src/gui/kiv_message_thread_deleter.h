// Deleting objects that Lua's collector may let go of on any thread holding the state's lock:
// components and what paints into them are deleted on the message thread only.
#pragma once

#include <juce_events/juce_events.h>

#include "gui/kiv_gui_thread.h"

namespace kiv::gui {

/// Deletes the object now when called on the message thread and not busy; otherwise hands it to
/// the message loop. Without a message manager nothing else can reach it, so it goes in place.
template <class T>
void DeleteOnMessageThread(T* object, bool busy = false) {
    if (object == nullptr) return;
    if (IsMessageThread() && !busy) {
        delete object;
        return;
    }
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr &&
        juce::MessageManager::callAsync([object] { delete object; }))
        return;
    delete object;
}

}  // namespace kiv::gui
