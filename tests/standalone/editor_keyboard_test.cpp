// The program's window hands the keyboard on to the editor's window inside it, judged by where
// the X server has put the keyboard: a client moving it (as a window manager does) from the
// editor's window to the program's leaves the framework without a focused component and without
// a focus change to report, and the keyboard must still go on. On the test's own X server
// without a window manager; the keyboard is moved by a connection of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "standalone/kiv_editor_keyboard.h"
#include "support/message_loop.h"
#include "tests/standalone/standalone_rig.h"

// Last: the X11 headers' macros clash with the framework's names.
#include <X11/Xlib.h>

namespace standalonetest {
namespace {

TEST(EditorKeyboard, TheProgramsWindowHandsTheKeyboardOnWhateverTheFrameworkRecorded) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    juce::Component window, content, editor;
    window.setBounds(100, 100, 400, 300);
    content.setBounds(0, 0, 400, 300);
    window.addAndMakeVisible(content);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    editor.setWantsKeyboardFocus(true);
    editor.setBounds(0, 0, 300, 200);
    editor.addToDesktop(0, window.getPeer()->getNativeHandle());
    editor.setVisible(true);
    kiv::standalone::EditorKeyboardHandOn handOn(content);
    ASSERT_EQ(kiv::standalone::EmbeddedWindowIn(window), &editor);
    const auto outer = reinterpret_cast<::Window>(window.getPeer()->getNativeHandle());

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Another client puts the keyboard on the program's own window, as a window manager
        // focusing it on a click or a map does.
        XSetInputFocus(other, outer, RevertToParent, CurrentTime);
        XSync(other, False);
        ASSERT_TRUE(testsupport::PumpMessagesUntil([&] { return !editor.getPeer()->isFocused(); }));
        testsupport::PumpPendingMessages();
        handOn.HandOn();   // as the program's timer does
        EXPECT_TRUE(testsupport::PumpMessagesUntil([&] { return editor.getPeer()->isFocused(); }))
            << "the keyboard stayed with the program's window";
    }
    editor.removeFromDesktop();
    window.removeFromDesktop();
    XCloseDisplay(other);
}

}  // namespace
}  // namespace standalonetest
