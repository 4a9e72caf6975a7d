// A text editor's caret, and the blink timer it runs, exist only while the editor has the focus;
// typing still works once it has it. The editor does not make the desktop poll the pointer.
#include <gtest/gtest.h>

#include "gui/kiv_focus_caret.h"
#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

// The carets inside `c`.
int CaretsIn(const juce::Component& c) {
    int carets = dynamic_cast<const juce::CaretComponent*>(&c) != nullptr ? 1 : 0;
    for (const juce::Component* child : c.getChildren()) carets += CaretsIn(*child);
    return carets;
}

using FocusCaretTest = ScriptedGuiFixture;

TEST_F(FocusCaretTest, TheCaretExistsOnlyWhileTheEditorHasTheFocus) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
    juce::Component window;
    window.setSize(240, 80);
    gui::FocusCaret<> editor("notes");
    juce::TextEditor other("other");
    editor.setBounds(0, 0, 240, 30);
    other.setBounds(0, 40, 240, 30);
    window.addAndMakeVisible(editor);
    window.addAndMakeVisible(other);
    window.addToDesktop(0);
    window.setVisible(true);
    editor.setText("abc", false);
    EXPECT_EQ(CaretsIn(editor), 0) << "laid out, not focused";

    editor.grabKeyboardFocus();
    ASSERT_TRUE(PumpUntil([&] { return editor.hasKeyboardFocus(false); }));
    EXPECT_EQ(CaretsIn(editor), 1);
    editor.moveCaretToEnd();
    EXPECT_TRUE(editor.keyPressed(juce::KeyPress('d', 0, 'd')));
    EXPECT_EQ(editor.getText(), "abcd");

    other.grabKeyboardFocus();
    ASSERT_TRUE(PumpUntil([&] { return other.hasKeyboardFocus(false); }));
    EXPECT_EQ(CaretsIn(editor), 0) << "the focus went elsewhere";
    EXPECT_EQ(CaretsIn(other), 1) << "a plain editor keeps its caret";
    window.removeFromDesktop();
}

// The desktop polls the pointer from a timer of its own while anything listens to every click on
// it, as each plain editor does.
bool DesktopPollsThePointer() {
    // The timer is a private base of the desktop: the old-style cast reaches it.
    return ((juce::Timer*)&juce::Desktop::getInstance())->isTimerRunning();
}

TEST_F(FocusCaretTest, TheEditorLeavesTheDesktopsPointerPollStopped) {
    ASSERT_FALSE(DesktopPollsThePointer()) << "nothing listens before";
    {
        gui::FocusCaret<> editor("notes");
        gui::FocusCaret<> second("more notes");
        EXPECT_FALSE(DesktopPollsThePointer());
        {
            juce::TextEditor plain("plain");
            EXPECT_TRUE(DesktopPollsThePointer()) << "a plain editor listens";
        }
        EXPECT_FALSE(DesktopPollsThePointer());
    }
    EXPECT_FALSE(DesktopPollsThePointer()) << "gone, they take nothing else off";
}

}  // namespace
}  // namespace kiv::test
