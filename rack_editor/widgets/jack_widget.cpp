// The jack widget: clicks become cable actions; it draws nothing.
#include "rack_editor/widgets/jack_widget.h"

#include <cstdio>
#include <exception>

namespace QuorvelanderGUI {

Jack::Jack(int diameter) : diameter_(diameter) {
    setSize(diameter, diameter);
}

Jack::~Jack() = default;

juce::Point<float> Jack::GetJackCentre() {
    // In the jack's own coordinates; the float division keeps halves, so 25 gives 12.5.
    return {float(diameter_) / 2.0f, float(diameter_) / 2.0f};
}

void Jack::mouseDown(const juce::MouseEvent& event) {
    try {
        // The focused component loses the keyboard first, so its focus-loss handling runs before a
        // cable changes.
        if (juce::Component* focused = juce::Component::getCurrentlyFocusedComponent()) focused->giveAwayKeyboardFocus();
        if (event.mods.isRightButtonDown()) {
            const juce::Point<int> screen = event.getScreenPosition();
            ShowJackMenu(screen.x, screen.y);
        } else if (event.getNumberOfClicks() % 2 == 1) {
            // Odd counts pull, so a third quick click acts like a first one. The first press of a
            // double click has already come through here.
            StartPullingWire(event);
        } else if (IsConnected()) {
            HandleJackMenuOption(kDeleteCableItem);
        } else {
            QuickConnect(std::string());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Jack::mouseDown: %s\n", e.what());
        DropHalfStartedPull();
    } catch (...) {
        std::fprintf(stderr, "Jack::mouseDown: unknown exception\n");
        DropHalfStartedPull();
    }
}

void Jack::DropHalfStartedPull() {
    ConnectionHandler* handler = GetConnectionHandler();
    // With no pull under way there is nothing to cancel, whichever branch threw.
    if (!handler || handler->GetState() == ConnectionHandler::PullState::kIdle) return;
    try {
        // This runs inside mouseDown's catch blocks, where a second exception would escape to the
        // caller, so it ends here.
        handler->CancelCurrentAction();
    } catch (...) {
        std::fprintf(stderr, "Jack::mouseDown: the cable could not be dropped\n");
    }
}

}  // namespace QuorvelanderGUI
