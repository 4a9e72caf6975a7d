/*
 * Asserts that it runs on the message thread, then forwards to the shared gui helper.
 */
#include "standalone/kiv_dialog_keyboard.h"

#include "gui/kiv_window_owner.h"

namespace kiv::standalone {

void TakeKeyboardOnceShown(juce::Component& dialog, juce::Component& opener) {
    JUCE_ASSERT_MESSAGE_THREAD
    kiv::gui::TakeKeyboardOnceShown(dialog, opener);
}

}  // namespace kiv::standalone
