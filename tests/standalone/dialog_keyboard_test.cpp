// A modal dialog that was shown without the keyboard (the window manager kept it from a window
// mapped late) takes it at its next raise while its opener's window has it, and leaves it with
// another window the user went to. On the test's own X server without a window manager, where
// windows are mapped as they are shown and the keyboard goes where a client puts it.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "standalone/kiv_dialog_keyboard.h"
#include "support/message_loop.h"
#include "support/test_support.h"
#include "tests/standalone/standalone_rig.h"

namespace standalonetest {
namespace {

// A window of its own on the desktop that takes the keyboard.
std::unique_ptr<juce::Component> ShownWindow(int x) {
    auto window = std::make_unique<juce::Component>();
    window->setWantsKeyboardFocus(true);
    window->setBounds(x, 40, 200, 120);
    window->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window->setVisible(true);
    return window;
}

TEST(DialogKeyboard, ARaisedDialogTakesTheKeyboardOnlyFromItsOpener) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    struct Case {
        const char* what;
        bool openerHasTheKeyboard;   // else another window (of another program) has it
        bool dialogTakesIt;
    };
    for (const Case c : {Case{"the opener has the keyboard", true, true}, Case{"another window has it", false, false}}) {
        SCOPED_TRACE(c.what);
        auto opener = ShownWindow(40);
        auto other = ShownWindow(300);
        auto dialog = ShownWindow(560);
        kiv::standalone::TakeKeyboardOnceShown(*dialog, *opener);
        juce::Component& holder = c.openerHasTheKeyboard ? *opener : *other;
        // The keyboard where the window manager left it as the dialog's window was mapped.
        ASSERT_TRUE(testsupport::PumpMessagesUntil([&] {
            holder.getPeer()->grabFocus();
            return holder.getPeer()->isFocused();
        }));
        ASSERT_FALSE(dialog->getPeer()->isFocused());
        // Modal without asking for the keyboard, and raised (as the map is reported).
        dialog->enterModalState(false);
        dialog->toFront(false);
        testsupport::PumpPendingMessages();
        EXPECT_EQ(dialog->getPeer()->isFocused(), c.dialogTakesIt);
        EXPECT_EQ(holder.getPeer()->isFocused(), !c.dialogTakesIt);
        dialog->exitModalState(0);
        testsupport::PumpPendingMessages();
    }
}

}  // namespace
}  // namespace standalonetest
