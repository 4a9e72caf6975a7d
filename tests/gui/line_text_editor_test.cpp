// The line-based text editor under the multi-line field: edits against a plain string model,
// incremental layout against a fresh layout of the same text, keys, undo, the clipboard,
// scrolling and what it paints.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gui/kiv_line_text_editor.h"
#include "gui/kiv_x11_atoms.h"
#include "support/message_loop.h"

namespace kiv::test {
namespace {

// What a listener heard, in order.
struct Recorder : LineTextEditor::Listener {
    std::vector<std::string> heard;
    juce::Rectangle<int> area;
    void textEditorTextChanged(LineTextEditor&) override { heard.push_back("changed"); }
    void textEditorReturnKeyPressed(LineTextEditor&) override { heard.push_back("return"); }
    void textEditorEscapeKeyPressed(LineTextEditor&) override { heard.push_back("escape"); }
    void TabPressed(LineTextEditor&, bool shift) override { heard.push_back(shift ? "shift-tab" : "tab"); }
    void TextInserted(LineTextEditor&) override { heard.push_back("inserted"); }
    void VisibleAreaChanged(const juce::Rectangle<int>& a) override { area = a; }
    // Joins the events with a bar and empties the list, so an expectation covers just what came
    // since the previous call. With nothing heard the result is an empty string.
    std::string Take() {
        std::string s;
        for (const auto& h : heard) s += (s.empty() ? "" : "|") + h;
        heard.clear();
        return s;
    }
};

// Gives one element per code point, so an index into the model is also a character index in the
// editor. The accented letters of the test pieces count as one, although they take two bytes in
// UTF-8.
std::u32string ToU32(const juce::String& s) {
    std::u32string out;
    for (auto p = s.getCharPointer(); !p.isEmpty();) out.push_back(char32_t(p.getAndAdvance()));
    return out;
}

juce::String FromU32(const std::u32string& s) {
    juce::String out;
    for (char32_t c : s) out += juce::String::charToString(juce::juce_wchar(c));
    return out;
}

class LineTextEditorTest : public ::testing::Test {
protected:
    // The framework is started once for the suite, and the test thread is made its message thread
    // because components are created and pumped from it here.
    static void SetUpTestSuite() {
        gui::EnsureWindowManagerAtoms();
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
    static void TearDownTestSuite() { juce::shutdownJuce_GUI(); }

    // A multi-line editor of a 10-pixel font, wide enough for `columns` letters 'm'.
    std::unique_ptr<LineTextEditor> Make(const juce::String& text, float columns = 40.0f, bool multiLine = true) {
        // Font, line mode and size are set before the text, so the text goes into an editor that
        // already has its wrap width. Callers that pass multiLine as false get an editor in which
        // Return adds no line break.
        auto e = std::make_unique<LineTextEditor>();
        e->applyFontToAllText(font_);
        e->setMultiLine(multiLine, true);
        e->setReturnKeyStartsNewLine(multiLine);
        // The wrap width is the view's width (the editor less a pixel each side) less 2 for the caret.
        e->setSize(int(std::ceil(columns * M())) + 4, 60);
        e->setText(text, false);
        return e;
    }

    float M() const { return font_.getStringWidthFloat("m"); }
    static void Key(LineTextEditor& e, const juce::KeyPress& k) { e.keyPressed(k); }
    // Sends one key press per byte, with the byte as both key code and typed character. That suits
    // ASCII only; a multi-byte character would arrive as several wrong ones.
    static void Type(LineTextEditor& e, const std::string& s) {
        for (char c : s) e.keyPressed(juce::KeyPress(c, 0, c));
    }
    // The text character is 0, so the key press carries a shortcut and no letter to insert.
    static juce::KeyPress Ctrl(char c) { return juce::KeyPress(c, juce::ModifierKeys::commandModifier, 0); }

    juce::Font font_{10.0f};
};

TEST_F(LineTextEditorTest, SeededEditsMatchAStringModelAndTheIncrementalLayoutAFreshOne) {
    const std::vector<std::string> pieces = {"", "a", "word ", "\n", "x\ny", "\n\n", "a long line that wraps over the edge ",
                                             "\xC3\xA9t\xC3\xA9"};
    // The fixed seed repeats the same sequence of edits in each run, so the step number in a
    // failure trace is enough to reach the failing edit again.
    std::mt19937 random(1234);
    auto e = Make("first line\nsecond\n\nfourth line of text that is long enough to wrap twice at forty columns");
    std::u32string model = ToU32(e->getText());
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const int n = int(model.size());
        // Taking the remainder by n + 1 lets a position fall after the last character, and it
        // keeps the divisor above zero when the text has become empty.
        const int a = int(random() % unsigned(n + 1));
        const int b = int(random() % unsigned(n + 1));
        const juce::String piece = juce::String::fromUTF8(pieces[random() % pieces.size()].c_str());
        // The two ends may come in either order. When they are equal nothing is selected and the
        // piece is purely inserted; an empty piece over a selection is a pure deletion.
        e->setHighlightedRegion(juce::Range<int>::between(a, b));
        e->insertTextAtCaret(piece);
        const std::u32string inserted = ToU32(piece);
        model.replace(size_t(std::min(a, b)), size_t(std::abs(a - b)), inserted);
        ASSERT_EQ(FromU32(model), e->getText());
        ASSERT_EQ(int(model.size()), e->getTotalNumChars());
        // The caret must end just behind the inserted text. Replacing 3 to 7 with a five-character
        // piece, for example, leaves it at 8.
        ASSERT_EQ(std::min(a, b) + int(inserted.size()), e->getCaretPosition());
        // The range to read back is drawn from the size after the edit, since the earlier
        // positions may now lie past the end.
        const int c = int(random() % unsigned(model.size() + 1));
        const int d = int(random() % unsigned(model.size() + 1));
        const std::u32string part = model.substr(size_t(std::min(c, d)), size_t(std::abs(c - d)));
        ASSERT_EQ(FromU32(part), e->getTextInRange(juce::Range<int>::between(c, d)));
        // At steps 0, 20 and so on up to 380, an editor that lays out the whole text at once is
        // the reference. A row left stale by an earlier edit shows here as a different height or
        // width, even though the text itself matches.
        if (step % 20 == 0) {
            auto fresh = Make(e->getText());
            ASSERT_EQ(fresh->getTextHeight(), e->getTextHeight());
            ASSERT_EQ(fresh->getTextWidth(), e->getTextWidth());
        }
    }
}

TEST_F(LineTextEditorTest, TextHeightCountsRowsAsTheFrameworkEditorDid) {
    struct Case {
        const char* text;
        int lines;
    };
    // At ten columns, two words of four and the space between them fit a row and the third word
    // goes to the next. A final line break counts for two further rows, so "ab\n" gives 3 where
    // "a\nb" gives 2.
    const Case cases[] = {
        {"", 1}, {"ab", 1}, {"a\nb", 2}, {"ab\n", 3}, {"\n", 3},
        {"mmmm mmmm mmmm", 2},                 // words wrap whole
        {"mmmmmmmmmmmmmmmmmmmmmmmmm", 3},      // a word wider than a row is broken
        {"mmmmmmmmm                    m", 2}, // whitespace hangs past the edge
    };
    for (const Case& c : cases) {
        auto e = Make(c.text, 10.0f);
        EXPECT_EQ(c.lines * 10, e->getTextHeight()) << c.text;
    }
    // One line of text never wraps; it widens the text instead.
    auto single = Make(std::string(200, 'm'), 10.0f, false);
    // The height stays at one 10-pixel row. The width is compared with 190 letters rather than the
    // full 200, which leaves room for rounding in the measured text.
    EXPECT_EQ(10, single->getTextHeight());
    EXPECT_GT(single->getTextWidth(), int(190 * M()));
}

TEST_F(LineTextEditorTest, KeysMoveTheCaretAndSelectAcrossLines) {
    auto e = Make("one two\nthree\nfour");
    // What must hold after the key. The caret may be at either end of the selection, so it is
    // checked separately, and an empty range at the caret means that nothing is selected.
    struct Step {
        juce::KeyPress key;
        int caret;
        juce::Range<int> selection;
    };
    // Offsets for the table: "one two" starts at 0 with its break at 7, "three" starts at 8 with
    // its break at 13, and "four" runs from 14 to the end at 18.
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto ctrl = juce::ModifierKeys::commandModifier;
    const Step steps[] = {
        {juce::KeyPress(juce::KeyPress::rightKey), 1, {1, 1}},
        {juce::KeyPress(juce::KeyPress::rightKey, ctrl, 0), 4, {4, 4}},   // past "one "
        {juce::KeyPress(juce::KeyPress::endKey), 7, {7, 7}},
        {juce::KeyPress(juce::KeyPress::rightKey), 8, {8, 8}},            // over the line break
        {juce::KeyPress(juce::KeyPress::downKey), 14, {14, 14}},          // "four", same column
        {juce::KeyPress(juce::KeyPress::upKey, shift, 0), 8, {8, 14}},
        {juce::KeyPress(juce::KeyPress::leftKey, shift, 0), 7, {7, 14}},
        {juce::KeyPress(juce::KeyPress::homeKey), 0, {0, 0}},
        {juce::KeyPress(juce::KeyPress::endKey, ctrl | shift, 0), 18, {0, 18}},
        {juce::KeyPress(juce::KeyPress::leftKey), 17, {17, 17}},
        {juce::KeyPress(juce::KeyPress::homeKey, ctrl, 0), 0, {0, 0}},
        {juce::KeyPress(juce::KeyPress::leftKey), 0, {0, 0}},             // stays at the start
        {Ctrl('a'), 0, {0, 18}},
    };
    // The steps share one editor, so a row starts where the one before it ended, and reordering
    // rows changes the expected values. Shift+Up from 14, for example, keeps 14 as the fixed end
    // while the caret goes to 8.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.key.getTextDescription());
        Key(*e, s.key);
        EXPECT_EQ(s.caret, e->getCaretPosition());
        EXPECT_EQ(s.selection, e->getHighlightedRegion());
    }
    // In a wrapped line, Home and End keep to the laid-out row.
    auto wrapped = Make("mmmm mmmm mmmm", 6.0f);
    // At six columns the rows start at 0, 5 and 10, so 7 is in the second row. End stops at 9,
    // before the space that closes the row, because 10 already belongs to the next row.
    wrapped->setCaretPosition(7);
    Key(*wrapped, juce::KeyPress(juce::KeyPress::homeKey));
    EXPECT_EQ(5, wrapped->getCaretPosition());
    Key(*wrapped, juce::KeyPress(juce::KeyPress::endKey));
    EXPECT_EQ(9, wrapped->getCaretPosition());
}

TEST_F(LineTextEditorTest, DeletingJoinsLinesAndUndoRestoresThem) {
    auto e = Make("ab\ncd\nef");
    e->setCaretPosition(3);                                   // start of "cd"
    Key(*e, juce::KeyPress(juce::KeyPress::backspaceKey));
    EXPECT_EQ("abcd\nef", e->getText().toStdString());
    e->setCaretPosition(4);
    Key(*e, juce::KeyPress(juce::KeyPress::deleteKey));      // the break after "cd"
    EXPECT_EQ("abcdef", e->getText().toStdString());
    Type(*e, "XY");
    EXPECT_EQ("abcdXYef", e->getText().toStdString());
    EXPECT_EQ(6, e->getCaretPosition());
    // Characters 1 to 6 of "abcdXYef" are removed, which leaves the "a" at 0 and the "f" at 7.
    e->setHighlightedRegion({1, 7});
    Key(*e, juce::KeyPress(juce::KeyPress::backspaceKey));   // a selection goes whole
    EXPECT_EQ("af", e->getText().toStdString());
    EXPECT_EQ(10, e->getTextHeight());

    // Each undo takes back one step; typing without moving the caret is one step.
    const char* history[] = {"abcdXYef", "abcdef", "abcd\nef", "ab\ncd\nef"};
    for (const char* text : history) {
        EXPECT_TRUE(e->undo());
        EXPECT_EQ(text, e->getText().toStdString());
    }
    // Four steps were recorded: two joined lines, the typed "XY" and the deleted selection. They
    // are used up now, so a fifth undo reports that there is nothing to take back.
    EXPECT_FALSE(e->undo());
    // The height must follow the undone text as well: three lines again, at 10 pixels a row.
    EXPECT_EQ(30, e->getTextHeight());
    // Ctrl+Shift+Z redoes one step, the first join, and leaves the later three still to be redone.
    // The typed character that follows must discard those.
    Key(*e, juce::KeyPress('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ("abcd\nef", e->getText().toStdString());
    Type(*e, "!");
    EXPECT_FALSE(e->redo()) << "a new edit drops what was undone";
    e->setText("new", false);
    EXPECT_FALSE(e->undo()) << "new text starts a new history";
}

TEST_F(LineTextEditorTest, EventsReadOnlyAndTheLengthLimit) {
    // Declared before the editor, so it is destroyed after it and the editor has no dangling
    // listener while it is torn down.
    Recorder r;
    auto e = Make("ab", 40.0f, false);
    e->addListener(&r);
    e->SetTextFieldListener(&r);
    e->moveCaretToEnd();
    Type(*e, "c");
    EXPECT_EQ("inserted", r.Take()) << "at once";
    testsupport::PumpPendingMessages();
    EXPECT_EQ("changed", r.Take()) << "and later from the loop";
    Key(*e, juce::KeyPress(juce::KeyPress::returnKey));
    Key(*e, juce::KeyPress(juce::KeyPress::escapeKey));
    Key(*e, juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    testsupport::PumpPendingMessages();
    // Shift+Tab was pressed last but is heard first: it is reported during the key press, while
    // Return and Escape wait for the message loop.
    EXPECT_EQ("shift-tab|return|escape", r.Take());
    EXPECT_EQ("abc", e->getText().toStdString()) << "Return in one line is no line break";
    // A single-line editor turns each carriage return and each line feed into a space, so "\r\n"
    // becomes two spaces and "\n" one.
    e->insertTextAtCaret("x\r\ny\nz");
    EXPECT_EQ("abcx  y z", e->getText().toStdString());

    e->setReadOnly(true);
    Type(*e, "q");
    Key(*e, juce::KeyPress(juce::KeyPress::backspaceKey));
    e->insertTextAtCaret("q");
    EXPECT_EQ("abcx  y z", e->getText().toStdString());
    // Read-only blocks changes but not selection, so Ctrl+A is still handled and covers the nine
    // characters.
    EXPECT_TRUE(e->keyPressed(Ctrl('a')));
    EXPECT_EQ(juce::Range<int>(0, 9), e->getHighlightedRegion());
    e->setReadOnly(false);

    // Nine characters are present, so a limit of 11 leaves room for two: of "12345" only "12" goes
    // in at position 3. The text is then full and the typed "!" is dropped.
    e->setInputRestrictions(11);
    e->setCaretPosition(3);
    e->insertTextAtCaret("12345");
    EXPECT_EQ("abc12x  y z", e->getText().toStdString());
    Type(*e, "!");
    EXPECT_EQ(11, e->getTotalNumChars());
    // Change notices still queued are delivered while the recorder is registered, before it is
    // removed.
    testsupport::PumpPendingMessages();
    e->removeListener(&r);
}

TEST_F(LineTextEditorTest, CutCopyAndPasteKeepLineBreaks) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "the clipboard needs a display";
    auto e = Make("one\ntwo\nthree");
    // Positions 2 to 6 hold "e\ntw", a range that crosses a line break, so the copied text shows
    // whether the break survives the clipboard.
    e->setHighlightedRegion({2, 6});
    Key(*e, Ctrl('c'));
    e->moveCaretToEnd();
    Key(*e, Ctrl('v'));
    EXPECT_EQ("one\ntwo\nthreee\ntw", e->getText().toStdString());
    e->setHighlightedRegion({0, 4});
    Key(*e, Ctrl('x'));
    EXPECT_EQ("two\nthreee\ntw", e->getText().toStdString());
    // Cutting leaves the caret at the start, where "one\n" was, so pasting there restores the text
    // from before the cut.
    Key(*e, Ctrl('v'));
    EXPECT_EQ("one\ntwo\nthreee\ntw", e->getText().toStdString());
}

TEST_F(LineTextEditorTest, TheViewFollowsTheCaretAndPointsMapBackToIndices) {
    juce::String text;
    for (int i = 0; i < 1000; ++i) text << "line " << i << "\n";
    auto e = Make(text);
    Recorder r;
    e->SetTextFieldListener(&r);
    e->moveCaretToEnd();
    auto* view = e->View();
    ASSERT_NE(nullptr, view);
    // The rectangle is in the editor's own coordinates, after scrolling. It can therefore be
    // compared with the local bounds below, although the caret is some ten thousand pixels down
    // the text.
    const auto caret = e->getCaretRectangle();
    EXPECT_GT(view->getViewPositionY(), 9000);
    EXPECT_TRUE(e->getLocalBounds().contains(caret)) << caret.toString();
    EXPECT_EQ(view->getViewArea(), r.area) << "the listener heard the scroll";
    // Scrolled or not, a point on a character gives that character.
    for (int index : {0, 17, 5000, e->getTotalNumChars() - 3}) {
        // Moving the caret scrolls the view to it. The point tested is one pixel right of the
        // caret, inside the character that follows, so that rounding cannot give the character
        // before.
        e->setCaretPosition(index);
        const auto rect = e->getCaretRectangle();
        EXPECT_EQ(index, e->getTextIndexAt(rect.getX() + 1, rect.getCentreY())) << index;
    }
    Key(*e, juce::KeyPress(juce::KeyPress::pageDownKey));
    EXPECT_EQ(e->getTotalNumChars(), e->getCaretPosition()) << "page down from near the end ends at the end";
}

TEST_F(LineTextEditorTest, AVeryLongLineWrapsAndEditsLikeAShortOne) {
    auto e = Make(juce::String::repeatedString("word ", 20000), 50.0f);
    auto fresh = Make(juce::String::repeatedString("word ", 20000), 50.0f);
    // Position 50000 is a multiple of five and so the start of a word. The typed letters lengthen
    // that word and may move the wrapping of the rows after it, which the three backspaces must
    // put back exactly.
    e->setCaretPosition(50000);
    Type(*e, "xyz");
    Key(*e, juce::KeyPress(juce::KeyPress::backspaceKey));
    Key(*e, juce::KeyPress(juce::KeyPress::backspaceKey));
    Key(*e, juce::KeyPress(juce::KeyPress::backspaceKey));
    EXPECT_EQ(fresh->getText(), e->getText());
    EXPECT_EQ(fresh->getTextHeight(), e->getTextHeight());
    // Two editors that both failed to wrap would agree with each other, so the height is also held
    // to more than a hundred rows.
    EXPECT_GT(e->getTextHeight(), 100 * 10);
}

// Painting: only coloured text shows; text typed after a colour change takes that colour, the
// selection is filled; and rows far down a long text are drawn where the view shows them.
TEST_F(LineTextEditorTest, PaintsTypedTextInItsColourAndTheSelection) {
    juce::String text;
    for (int i = 0; i < 10000; ++i) text << "mmmm\n";
    auto e = Make(text, 20.0f);
    e->setColour(juce::TextEditor::textColourId, juce::Colours::transparentBlack);
    e->setColour(juce::TextEditor::highlightColourId, juce::Colours::blue);
    e->setColour(juce::TextEditor::highlightedTextColourId, juce::Colours::transparentBlack);
    e->applyFontToAllText(font_);  // all existing text transparent
    e->setCaretPosition(5000 * 5 + 4);
    e->setColour(juce::TextEditor::textColourId, juce::Colours::red);
    Type(*e, "MMMM");
    const auto caret = e->getCaretRectangle();
    const juce::Image image = e->createComponentSnapshot(e->getLocalBounds(), true, 1.0f);
    // Looks for one pixel that is both clearly red and clearly opaque; a faint or transparent one
    // does not count.
    auto redIn = [&](juce::Rectangle<int> area) {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt(x, y).getRed() > 128 && image.getPixelAt(x, y).getAlpha() > 128) return true;
        return false;
    };
    const int rowTop = caret.getY();
    // The caret stands right after the four typed letters, so going back by their width gives
    // their left edge.
    const int typedLeft = caret.getX() - int(4 * font_.getStringWidthFloat("M"));
    EXPECT_TRUE(redIn({typedLeft, rowTop, caret.getX() - typedLeft, 10})) << "the typed text";
    EXPECT_FALSE(redIn({1, rowTop, std::max(1, typedLeft - 2), 10})) << "the old text stays transparent";
    EXPECT_FALSE(redIn({1, rowTop - 10, e->getWidth() - 2, 10})) << "the row above";

    e->setHighlightedRegion({5000 * 5, 5000 * 5 + 2});
    const juce::Image selected = e->createComponentSnapshot(e->getLocalBounds(), true, 1.0f);
    // The caret is at the end of the selection, so three pixels to its left lies inside the second
    // selected letter. Selected text is transparent, which leaves the fill colour alone at that
    // pixel.
    const auto at = e->getCaretRectangle();
    const juce::Colour fill = selected.getPixelAt(at.getX() - 3, at.getCentreY());
    EXPECT_GT(fill.getBlue(), 200) << fill.toString();
}

}  // namespace
}  // namespace kiv::test
