// The multi-line text field: what the scripts hear while the user types and ends editing, driven
// through the editor's own key and text handling, and what its rows make of bad arguments.
#include <gtest/gtest.h>

#include <string>

#include "gui/kiv_multi_line_text_field.h"
#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

// Opens a text field from Lua, edits it through the C++ editor object and compares the callbacks
// heard with an expected string. The Lua callbacks set up here append one entry per call to a
// shared log, and Log() returns the entries joined by '|' and empties it, so each check sees only
// what came since the last one. Some effects arrive through the message loop, so tests pump it
// before they look for them or before they open the next field.
class MultiLineFieldTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        ScriptedGuiFixture::SetUp();
        // The note function counts its arguments with select('#', ...) so that nil ones are logged
        // as "nil"; the length of a table would lose them, and a cancelled edit reports a nil
        // text. Only the height of a size report is logged.
        ASSERT_EQ("", Run("log = {}\n"
                          "local function note(...) local t = {} for i = 1, select('#', ...) do\n"
                          "  t[#t + 1] = tostring((select(i, ...))) end log[#log + 1] = table.concat(t, ' ') end\n"
                          "cb = {textChanged = function(t) note('changed', t) end,\n"
                          "  textSizeChanged = function(w, h) note('size', h) end,\n"
                          "  tabPressed = function(s) note('tab', s) end,\n"
                          "  endEdit = function(t, k, c) note('end', t, k, c) end}\n"
                          "callbacks = {onKeyPressed = function(t, k) note('key', t, k) return true end}\n"
                          "font10 = platformGUI.createFont(1, 0, 10)\n"
                          "function Log() local s = table.concat(log, '|') log = {} return s end"));
    }

    // The text is pasted into a single-quoted Lua string, so it must not hold quotes, backslashes
    // or line breaks. The log is emptied after opening, and the result may be null, which callers
    // check where it matters.
    std::shared_ptr<MultiLineTextEditor> Open(int flags, const char* text = "ab") {
        const std::string error = Run(std::string("platformGUI.showMultiLineTextField(10, 20, 100, 40, 'owner', '") +
                                      text + "', cb, " + std::to_string(flags) + ")");
        EXPECT_EQ("", error);
        Log();
        return FindMultiLineTextField(*main_);
    }

    std::string Log() { return Eval("Log()"); }
};

// The height is divided by the line height and rounded to the nearest count, halves upwards: 25 /
// 10 is 2.5, so three lines and 30, while 24 gives two lines and 20. A line height of zero or less
// reports 0 instead of dividing.
TEST(MultiLineReportedHeight, RoundsTheTextHeightToWholeLines) {
    struct Case {
        int textHeight;
        float lineHeight;
        int reported;
    };
    const Case cases[] = {
        {26, 10.0f, 30}, {24, 10.0f, 20}, {25, 10.0f, 30}, {0, 10.0f, 0}, {14, 14.0f, 14},
        {40, 13.5f, 41},  // three lines of 13.5: 40.5 rounded up
        {26, 0.0f, 0},   {26, -3.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.reported, MultiLineReportedHeight(c.textHeight, c.lineHeight)) << c.textHeight << " " << c.lineHeight;
}

TEST_F(MultiLineFieldTest, OneTypedCharacterIsReportedAtOnceAndAgainFromTheLoopWithTheSizeOnlyOnce) {
    auto field = Open(1);
    ASSERT_NE(nullptr, field);
    ASSERT_EQ("", Run("platformGUI.setMultiLineTextFieldFont(0, 0, 0, 0, font10)"));
    // Reports caused by the font change are run and dropped here, or they would mix with those of
    // the typed character.
    PumpPending();
    Log();
    field->moveCaretToEnd();
    field->insertTextAtCaret("\n");
    EXPECT_EQ("changed ab\n|size 30", Log()) << "a line break starts a third, empty line";
    // The loop repeats the text report for the same edit, but not the size.
    PumpPending();
    EXPECT_EQ("changed ab\n", Log());
}

// The endEdit arguments are the text, whether Return ended the edit, and whether it was cancelled.
// Escape gives a nil text, and stopping or reopening gives the text with both flags false. Flag 8
// passes the ending key on to onKeyPressed, after endEdit; with kStop there is no key to pass on.
// Cancelling from the script is silent.
TEST_F(MultiLineFieldTest, EndingAnEditTellsEndEditHowAndForwardsTheKeyWhenAsked) {
    enum class End { kReturn, kEscape, kStop, kCancel, kReopen };
    struct Case {
        End end;
        int flags;
        const char* heard;
    };
    const Case cases[] = {
        {End::kReturn, 8, "end ab true false|key nil return"},
        {End::kEscape, 8, "end nil false true|key nil escape"},
        {End::kEscape, 1, "end nil false true"},
        {End::kReturn, 0, "end ab true false"},
        {End::kStop, 8, "end ab false false"},
        {End::kCancel, 8, ""},
        {End::kReopen, 1, "end ab false false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end));
        auto field = Open(c.flags);
        ASSERT_NE(nullptr, field);
        switch (c.end) {
            case End::kReturn: field->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); break;
            case End::kEscape: field->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)); break;
            case End::kStop: ASSERT_EQ("", Run("platformGUI.stopMultiLineTextField()")); break;
            case End::kCancel: ASSERT_EQ("", Run("platformGUI.cancelMultiLineTextField()")); break;
            case End::kReopen:
                ASSERT_EQ("", Run("platformGUI.showMultiLineTextField(0, 0, 50, 18, 'second', 'cd', cb, 1)"));
                break;
        }
        field.reset();
        // Reopening ends the first field within the call, so its report is checked without
        // pumping. This case cannot go on to the wait below, because the second field is still
        // open and has to be cancelled first.
        if (c.end == End::kReopen) {
            EXPECT_EQ(c.heard, Log());
            ASSERT_NE(nullptr, FindMultiLineTextField(*main_));
            EXPECT_EQ("cd", Eval("platformGUI.getMultiLineTextFieldText()"));
            EXPECT_EQ("second", Eval("platformGUI.getMultiLineTextFieldOwner()"));
            Run("platformGUI.cancelMultiLineTextField()");
            continue;
        }
        ASSERT_TRUE(PumpUntil([&] { return FindMultiLineTextField(*main_) == nullptr; }));
        EXPECT_EQ(c.heard, Log());
        EXPECT_EQ("nil", Eval("platformGUI.getMultiLineTextFieldOwner()"));
    }
}

TEST_F(MultiLineFieldTest, FlagsChooseLinesSelectionReadOnlyAndBounds) {
    struct Case {
        int flags;
        const char* typed;
        const char* text;       // after typing at the caret (the end unless all was selected)
        bool allSelected;       // right after opening
        juce::Rectangle<int> bounds;
    };
    // Flag 1 is multi-line, 2 selects all and 4 is read-only. The field is asked for at (10, 20),
    // 100 wide: it sits one pixel further left, and a single line also three lower, giving (9,
    // 23). Multi-line keeps y at 20 and is 5 wider, 105.
    const Case cases[] = {
        {0, "c", "abc", false, {9, 23, 100, 40}},
        {1, "\n", "ab\n", false, {9, 20, 105, 40}},
        {2, "c", "c", true, {9, 23, 100, 40}},
        {4, "c", "ab", false, {9, 23, 100, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        auto field = Open(c.flags);
        ASSERT_NE(nullptr, field);
        EXPECT_EQ(c.bounds, field->getBounds());
        EXPECT_EQ(c.allSelected ? juce::Range<int>(0, 2) : juce::Range<int>(field->getCaretPosition(), field->getCaretPosition()),
                  field->getHighlightedRegion());
        if (c.allSelected) {
            EXPECT_EQ(0, field->getCaretPosition()) << "selecting all leaves the caret at the start";
        }
        // With everything selected the caret must stay put: moving it would drop the selection,
        // and "c" would no longer replace "ab".
        if (!(c.flags & 2)) field->moveCaretToEnd();
        field->insertTextAtCaret(c.typed);
        EXPECT_EQ(c.text, Eval("platformGUI.getMultiLineTextFieldText()"));
        EXPECT_EQ(0u, field->findColour(juce::TextEditor::textColourId).getARGB()) << "the script paints the text";
        ASSERT_EQ("", Run("platformGUI.cancelMultiLineTextField()"));
        PumpPending();
    }
    // A Return in multi-line mode is typed, not an end.
    auto field = Open(1);
    field->moveCaretToEnd();
    field->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    PumpPending();
    EXPECT_NE(nullptr, FindMultiLineTextField(*main_));
    EXPECT_EQ("ab\n", Eval("platformGUI.getMultiLineTextFieldText()"));
}

TEST_F(MultiLineFieldTest, RowsEditTheOpenFieldAndAClosedFieldAnswersNothing) {
    auto field = Open(1, "hello world");
    // The arguments are selection start, selection end and caret. An empty selection at 5 gives
    // way to the caret at 3, so all three read back as 3.
    ASSERT_EQ("", Run("platformGUI.restoreMultiLineTextFieldEditState(5, 5, 3)"));
    EXPECT_EQ("3 3 3", Eval("table.concat({platformGUI.saveMultiLineTextFieldEditState()}, ' ')"));
    ASSERT_EQ("", Run("platformGUI.restoreMultiLineTextFieldEditState(1, 4, 4)"));
    // A position past the end is clamped to the length of the text, 11 here.
    ASSERT_EQ("", Run("platformGUI.setMultiLineTextFieldCaretPosition(99)"));
    EXPECT_EQ(11, field->getCaretPosition());
    ASSERT_EQ("", Run("platformGUI.selectAllMultiLineTextField()"));
    EXPECT_EQ("0 11", Eval("table.concat({platformGUI.saveMultiLineTextFieldEditState()}, ' ', 1, 2)"));
    ASSERT_EQ("", Run("platformGUI.moveMultiLineTextField(30, 40)"));
    // Moving applies the same shift of one pixel to the left as opening does.
    EXPECT_EQ(juce::Point<int>(29, 40), field->getPosition());
    ASSERT_EQ("", Run("platformGUI.setMultiLineTextFieldTextColor(0xFF000080)"));
    // Scripts give colours as RGBA and the editor holds ARGB, so the last byte, 80, moves to the
    // front.
    EXPECT_EQ(0x80FF0000u, field->findColour(juce::TextEditor::textColourId).getARGB());
    ASSERT_EQ("", Run("platformGUI.setMultiLineTextFieldColors(0x00FF0080, 0)"));
    EXPECT_EQ(0x8000FF00u, field->findColour(juce::TextEditor::highlightColourId).getARGB());
    ASSERT_EQ("", Run("platformGUI.setMultiLineTextFieldReadOnly(true)"));
    EXPECT_TRUE(field->isReadOnly());
    ASSERT_EQ("", Run("platformGUI.cancelMultiLineTextField()"));
    field.reset();
    PumpPending();
    // Counting with select('#') tells no result at all from a returned nil.
    for (const char* row : {"getMultiLineTextFieldText", "saveMultiLineTextFieldEditState"})
        EXPECT_EQ("0", Eval(std::string("select('#', platformGUI.") + row + "())")) << row;
    EXPECT_EQ("", Run("platformGUI.showMultiLineTextField(0, 0, 50, 18, 'other', 'zz')")) << "too few: nothing";
    EXPECT_EQ(nullptr, FindMultiLineTextField(*main_));
}

TEST_F(MultiLineFieldTest, BadArgumentsAreErrorsOfTheCallAndTheFieldStays) {
    auto field = Open(1);
    struct Case {
        const char* call;
        const char* error;
    };
    const Case cases[] = {
        {"platformGUI.setMultiLineTextFieldFont(font10)", "LuaComponent.font expected, got no value"},
        {"platformGUI.moveMultiLineTextField(0/0, 1)", "bad argument #1"},
        {"platformGUI.moveMultiLineTextField(1, 1/0)", "finite number expected"},
        {"platformGUI.setMultiLineTextFieldOrigin(1e300, 0)", "position out of range"},
        {"platformGUI.setMultiLineTextFieldScrollPosition('x', 0)", "number expected, got string"},
        {"platformGUI.setMultiLineTextFieldCaretPosition({})", "number expected, got table"},
        {"platformGUI.setMultiLineTextFieldTextColor('red')", "number expected, got string"},
        {"platformGUI.setMultiLineTextFieldColors(0xff)", "bad argument #2"},
        {"platformGUI.restoreMultiLineTextFieldEditState(0/0)", "finite number expected"},
        {"platformGUI.showMultiLineTextField(0, 0, 1, 1, 'o', 't', cb, 'x')", "number expected, got string"},
    };
    for (const Case& c : cases)
        EXPECT_NE(std::string::npos, Run(c.call).find(c.error)) << c.call << ": " << Run(c.call);
    // Comparing pointers shows that the failed show call, too, neither closed nor replaced the
    // open field.
    EXPECT_EQ(field, FindMultiLineTextField(*main_));
    // Geometry is read unchecked: any value opens a field of a size a component can hold.
    ASSERT_EQ("", Run("platformGUI.showMultiLineTextField(0/0, -1/0, 1e300, -5, 'o', string.rep('x', 100000), cb, 1)"));
    field = FindMultiLineTextField(*main_);
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(juce::Rectangle<int>(-1, 0, 16384 + 5, 0), field->getBounds()) << "not finite: 0; sizes clamped";
    EXPECT_EQ("100000", Eval("#platformGUI.getMultiLineTextFieldText()"));
}

TEST_F(MultiLineFieldTest, AFailingCallbackNeverStopsTheField) {
    // The table is changed before opening, so the field meets a failing textChanged, a missing
    // textSizeChanged and an endEdit that logs and then fails. None of these errors may reach the
    // calling script: the stop call below still returns without one.
    ASSERT_EQ("", Run("cb.textChanged = function() error('boom') end cb.textSizeChanged = nil\n"
                      "cb.endEdit = function(t) log[#log + 1] = 'end ' .. tostring(t) error('late') end"));
    auto field = Open(1);
    field->moveCaretToEnd();
    field->insertTextAtCaret("c");
    PumpPending();
    EXPECT_EQ("abc", Eval("platformGUI.getMultiLineTextFieldText()"));
    ASSERT_EQ("", Run("platformGUI.stopMultiLineTextField()"));
    EXPECT_EQ("end abc", Log());
    EXPECT_EQ(nullptr, FindMultiLineTextField(*main_));
}

TEST_F(MultiLineFieldTest, WithoutAComponentTheRowsSayThereIsNoGUI) {
    // Once the component is gone the rows raise an error, except the owner query, which returns
    // quietly.
    main_.reset();
    PumpPending();
    for (const char* call : {"platformGUI.showMultiLineTextField(0, 0, 1, 1, 'o', 't', {})",
                             "platformGUI.stopMultiLineTextField()", "platformGUI.getMultiLineTextFieldText()"})
        EXPECT_NE(std::string::npos, Run(call).find("No GUI is associated to this Lua state.")) << call;
    EXPECT_EQ("", Run("platformGUI.getMultiLineTextFieldOwner()"));
}

}  // namespace
}  // namespace kiv::test
