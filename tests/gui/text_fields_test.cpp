// Single-line text fields: what the scripts hear while the user types, tabs and ends editing,
// driven through the field's own key and text handling.
#include <gtest/gtest.h>

#include <string>

#include "gui/kiv_text_fields.h"
#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

// Opens a single-line field from Lua, acts on it through script calls or the C++ field object, and
// compares what the Lua callbacks recorded with an expected string. SetUp installs the log, the
// shared callback table cb and a Lua Log() that joins the entries with '|' and empties the list.
// Open shows a field on the current component and clears the log, so that a test starts from
// silence. Since reading the log also clears it, each read covers just what happened since the one
// before.
class TextFieldTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        ScriptedGuiFixture::SetUp();
        // note counts its arguments with select('#'), so a nil in the middle still shows:
        // note('end', nil, false, true) is logged as "end nil false true". It is local to this
        // chunk, so later chunks can't call it by name.
        ASSERT_EQ("", Run("log = {}\n"
                          "local function note(...) local t = {} for i = 1, select('#', ...) do\n"
                          "  t[#t + 1] = tostring((select(i, ...))) end log[#log + 1] = table.concat(t, ' ') end\n"
                          "cb = {textChanged = function(t) note('changed', t) end,\n"
                          "  tabPressed = function(s) note('tab', s) end,\n"
                          "  endEdit = function(t, k, c) note('end', t, k, c) end}\n"
                          "callbacks = {onKeyPressed = function(t, k) note('key', t, k) return true end}\n"
                          "function Log() local s = table.concat(log, '|') log = {} return s end"));
    }

    // The text is pasted between single quotes in the chunk, so it must hold no quote or
    // backslash. The flags go in as the eighth argument, after the callback table.
    void Open(int flags, const char* text = "ab") {
        ASSERT_EQ("", Run(std::string("platformGUI.showTextField(10, 20, 100, 18, 'owner', '") + text + "', cb, " +
                          std::to_string(flags) + ")"));
        ASSERT_NE(nullptr, FindTextField(*main_));
        // Drops whatever opening the field may have logged.
        Eval("Log()");
    }

    std::string Log() { return Eval("Log()"); }
};

TEST_F(TextFieldTest, EndingAnEditTellsEndEditHowAndForwardsTheKeyWhenAsked) {
    enum class End { kReturn, kEscape, kStop, kCancel, kReopen };
    struct Case {
        End end;
        int flags;
        const char* heard;
    };
    // With flag 8 the key goes on to onKeyPressed after endEdit, with nil as its first argument;
    // with flags 0 the same key stops at endEdit. Escape hands endEdit nil for the text, stopping
    // hands it the text with both booleans false, and cancelling calls nothing.
    const Case cases[] = {
        {End::kReturn, 8, "end ab true false|key nil return"},
        {End::kEscape, 8, "end nil false true|key nil escape"},
        {End::kReturn, 0, "end ab true false"},
        {End::kEscape, 0, "end nil false true"},
        {End::kStop, 8, "end ab false false"},
        {End::kCancel, 8, ""},
        {End::kReopen, 0, "end ab false false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end));
        Open(c.flags);
        TabAwareTextEditor* field = FindTextField(*main_);
        switch (c.end) {
            case End::kReturn: field->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); break;
            case End::kEscape: field->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)); break;
            case End::kStop: ASSERT_EQ("", Run("platformGUI.stopTextField()")); break;
            case End::kCancel: ASSERT_EQ("", Run("platformGUI.cancelTextField()")); break;
            case End::kReopen: ASSERT_EQ("", Run("platformGUI.showTextField(0, 0, 50, 18, 'second', 'cd', cb, 0)")); break;
        }
        // Reopening leaves a second field in place, so waiting for no field would never succeed.
        // The first field's endEdit must already be in the log without running the loop. The
        // second field is cancelled so that the next case starts with none.
        if (c.end == End::kReopen) {
            EXPECT_EQ(c.heard, Log());
            ASSERT_NE(nullptr, FindTextField(*main_));
            EXPECT_EQ("cd", FindTextField(*main_)->getText().toStdString());
            EXPECT_EQ("second", Eval("platformGUI.getTextFieldOwner()"));
            Run("platformGUI.cancelTextField()");
            continue;
        }
        // The field may go later than the call that ended it, so the loop runs until it is no
        // longer found; the field pointer is not used after this.
        ASSERT_TRUE(PumpUntil([&] { return FindTextField(*main_) == nullptr; }));
        EXPECT_EQ(c.heard, Log());
        EXPECT_EQ("nil", Eval("platformGUI.getTextFieldOwner()"));
    }
}

TEST_F(TextFieldTest, TypingTabbingAndReadOnlyReachTheScriptsAtOnce) {
    struct Case {
        int flags;
        const char* typed;
        bool tab;
        bool shift;
        const char* heard;
        const char* text;
    };
    // Flag 4 makes the field read-only: typing 'c' leaves "ab" and no callback is heard, where
    // flags 0 gives "abc" and "changed abc".
    const Case cases[] = {
        {0, "c", false, false, "changed abc", "abc"},
        {4, "c", false, false, "", "ab"},
        {0, nullptr, true, false, "tab false", "ab"},
        {0, nullptr, true, true, "tab true", "ab"},
    };
    for (const Case& c : cases) {
        Open(c.flags);
        TabAwareTextEditor* field = FindTextField(*main_);
        // Puts the 'c' after "ab" wherever opening left the caret or selection.
        field->moveCaretToEnd();
        if (c.typed) field->insertTextAtCaret(c.typed);
        if (c.tab) field->keyPressed(juce::KeyPress(juce::KeyPress::tabKey,
                                                    c.shift ? juce::ModifierKeys::shiftModifier : 0, 0));
        // Read without running the message loop first, so the callback must have run inside the
        // key or text call itself.
        EXPECT_EQ(c.heard, Log()) << c.flags;
        EXPECT_EQ(c.text, Eval("platformGUI.getTextFieldText()")) << c.flags;
        ASSERT_EQ("", Run("platformGUI.cancelTextField()"));
        PumpPending();
        // Clears the log again after the field is gone, so nothing from this case counts in the
        // next.
        Log();
    }
}

TEST_F(TextFieldTest, TooFewArgumentsLeaveTheOpenFieldAndAClosedFieldAnswersNothing) {
    Open(0);
    // Six arguments, without callbacks and flags: the call raises no error, yet neither the text
    // nor the owner of the open field changes.
    ASSERT_EQ("", Run("platformGUI.showTextField(0, 0, 50, 18, 'other', 'zz')"));
    EXPECT_EQ("ab", FindTextField(*main_)->getText().toStdString());
    EXPECT_EQ("owner", Eval("platformGUI.getTextFieldOwner()"));
    ASSERT_EQ("", Run("platformGUI.cancelTextField()"));
    // select('#') counts the results, which tells returning nothing (0) from returning a nil (1).
    EXPECT_EQ("0", Eval("select('#', platformGUI.getTextFieldText())"));
    EXPECT_EQ("0", Eval("select('#', platformGUI.saveTextFieldEditState())"));
    EXPECT_NE(std::string::npos, Run("platformGUI.setTextFieldCaretVisible(1)").find("boolean expected, got number"));
}

TEST_F(TextFieldTest, EditStateIsSavedAndRestored) {
    Open(0, "hello");
    ASSERT_EQ("", Run("platformGUI.restoreTextFieldEditState(1, 4, 4)"));
    // The range 1, 2 leaves the third saved value out of the comparison.
    EXPECT_EQ("1 4", Eval("table.concat({platformGUI.saveTextFieldEditState()}, ' ', 1, 2)"));
    // An empty selection at 3 with the caret at 2 ends up as an empty selection at the caret: 2 2
    // 2.
    ASSERT_EQ("", Run("platformGUI.restoreTextFieldEditState(3, 3, 2)"));
    EXPECT_EQ("2 2 2", Eval("table.concat({platformGUI.saveTextFieldEditState()}, ' ')"));
    ASSERT_EQ("", Run("platformGUI.selectAllTextField()"));
    EXPECT_EQ("0 5", Eval("table.concat({platformGUI.saveTextFieldEditState()}, ' ', 1, 2)"));
    ASSERT_EQ("", Run("platformGUI.moveTextField(30, 40)"));
    // The field stands one pixel left of the x asked for: 30 gives 29, while y stays 40.
    EXPECT_EQ(juce::Point<int>(29, 40), FindTextField(*main_)->getPosition());
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(TextFieldTest, AComponentClosingOnASharedStateLeavesNoFieldOwnerBehind) {
    auto other = std::make_unique<LuaComponent>(nullptr, nullptr, nullptr, 100, 50, 1.0f, L_, false, lock_);
    {
        // Makes the second component the current one in the registry, so that showTextField opens
        // its field there and not on main_.
        ScopedLock guard(lock_);
        lua_pushstring(L_, kLuaCurrentComponentKey);
        lua_pushlightuserdata(L_, const_cast<void*>(other->Reference()));
        lua_rawset(L_, LUA_REGISTRYINDEX);
    }
    ASSERT_EQ("", Run("platformGUI.showTextField(0, 0, 50, 18, 'mine', 'x', cb, 0)"));
    ASSERT_NE(nullptr, FindTextField(*other));
    Log();
    // Destroys the component with its field still open: the owner must be forgotten, and endEdit
    // must not be called.
    other.reset();
    EXPECT_EQ("nil", Eval("platformGUI.getTextFieldOwner()"));
    EXPECT_EQ("", Log());
}

}  // namespace
}  // namespace kiv::test

namespace kiv::test {
namespace {

TEST_F(TextFieldTest, EndEditMayOpenTheNextFieldWhichThenStaysOpen) {
    // The callback writes to log directly because note is out of its reach here. It opens a field
    // just for the text 'ab', so that ending the second field, whose text is 'cd', opens no third.
    ASSERT_EQ("", Run("cb.endEdit = function(t) log[#log + 1] = 'end ' .. tostring(t)\n"
                      "  if t == 'ab' then platformGUI.showTextField(0, 0, 50, 18, 'next', 'cd', cb, 0) end end"));
    Open(0);
    // The new field is opened from inside this call, so the rest of the stop must not close it.
    ASSERT_EQ("", Run("platformGUI.stopTextField()"));
    EXPECT_EQ("end ab", Log());
    ASSERT_NE(nullptr, FindTextField(*main_));
    EXPECT_EQ("cd", FindTextField(*main_)->getText().toStdString());
    EXPECT_EQ("next", Eval("platformGUI.getTextFieldOwner()"));
}

}  // namespace
}  // namespace kiv::test
