// Whether a display of a panel is on show, asked on every tick of its panel.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QuorvelanderGUI {

/// True while the component and every parent are visible in a window on the desktop, whether or
/// not that window is minimised. Unlike isShowing() it asks the window system nothing (there, a
/// round trip on every tick); an editor inside a host's window is never minimised itself.
inline bool IsShownInWindow(const juce::Component& component) {
    for (const juce::Component* c = &component; c != nullptr; c = c->getParentComponent()) {
        if (!c->isVisible()) return false;
        if (c->getParentComponent() == nullptr) return c->isOnDesktop();
    }
    return false;
}

}  // namespace QuorvelanderGUI
