#include "gui/kiv_display_flush.h"

// The framework's window-system object and its copy of the display library's entry points.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::gui {

void SendPendingDrawing() {
    jassert(juce::MessageManager::existsAndIsCurrentThread());
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem ? windowSystem->getDisplay() : nullptr;
    if (!display) return;
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    // A round trip rather than a bare flush: a shared-memory image is read by the server when it
    // handles the request, and the frame is only on the screen once it has.
    juce::X11Symbols::getInstance()->xSync(display, False);
}

void RemoveFromDesktopAfterDrawing(juce::Component& window) {
    if (!window.isOnDesktop()) return;
    SendPendingDrawing();
    window.removeFromDesktop();
}

}  // namespace kiv::gui
