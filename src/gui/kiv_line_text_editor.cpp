/*
 * A text field that keeps its text as lines, each with its characters, a colour number per
 * character, a UTF-8 copy and the columns where its wrapped rows start. Positions are character
 * indices over the whole text, with each line break counting as one. User edits go through
 * insertTextAtCaret and Perform, which records the undo step, to Replace, which changes the lines
 * and lays out the touched ones. Reindex then refreshes the tables that caret, mouse and painting
 * code search. Listeners hear of changes later, through posted command messages.
 */
#include "gui/kiv_line_text_editor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiv {

namespace {

// Posted to the editor itself and turned into listener calls by handleCommandMessage.
enum CommandMessage : int { kTextChangedMessage = 0x10003001, kReturnMessage, kEscapeMessage, kFocusLossMessage };

constexpr int kBorder = 1;          // the view sits one pixel inside the editor
constexpr int kRightEdgeSpace = 2;  // room for the caret right of the text
constexpr float kCaretWidth = 2.0f;
// Colour numbers are stored in 16 bits, so the table must not outgrow them.
constexpr size_t kMaxPaletteSize = std::numeric_limits<std::uint16_t>::max();

// A line break is not included, so callers that must stop at one test for it themselves.
bool IsSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == 0x00a0; }

// Everything above 128 counts as part of a word, the no-break space too, so the word jumps ask
// IsSpace first.
bool IsWordCharacter(char32_t c) { return c > 128 || juce::CharacterFunctions::isLetterOrDigit(juce::juce_wchar(c)); }

// The framework's test for text that passes the wrap width.
bool ShouldWrap(float x, float wrapWidth) { return x - 0.0001f >= wrapWidth; }

// Gives one element per code point, which is what all indices in this editor count.
std::u32string ToUtf32(const juce::String& text) {
    std::u32string out;
    out.reserve(size_t(text.length()));
    for (auto p = text.getCharPointer(); !p.isEmpty();) out.push_back(char32_t(p.getAndAdvance()));
    return out;
}

juce::String FromUtf32(const char32_t* text, size_t length) {
    if (length == 0) return {};
    // The source may be a slice from the middle of a line. The copy supplies the terminating zero
    // at which the framework stops reading.
    std::u32string copy(text, length);
    return juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::CharPointer_UTF32::CharType*>(copy.c_str())));
}

// The euro sign U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xc0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(char(0xe0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(char(0x80 | (c & 0x3f)));
    } else {
        out.push_back(char(0xf0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(char(0x80 | (c & 0x3f)));
    }
}

}  // namespace

LineTextEditor::LineTextEditor() {
    // There is at least one line at all times, even for an empty text; Reindex and the row
    // searches rely on it.
    lines_.emplace_back();
    setWantsKeyboardFocus(true);
    setMouseCursor(juce::MouseCursor::IBeamCursor);
    viewport_.setScrollBarsShown(false, false);
    viewport_.setWantsKeyboardFocus(false);
    // Listeners hear a move last-added first: ours goes on before the view's own, so that the
    // view has taken in the new position when we read its visible area.
    holder_.addComponentListener(this);
    viewport_.setViewedComponent(&holder_, false);
    holder_.setWantsKeyboardFocus(false);
    // Clicks on the text pass through the holder, as the mouse methods here work in the editor's
    // own coordinates.
    holder_.setInterceptsMouseClicks(false, true);
    addAndMakeVisible(viewport_);
    ColourIndex(findColour(juce::TextEditor::textColourId));
    LayOutAll();
    UpdateCaret();
}

LineTextEditor::~LineTextEditor() {
    // Taken off first, so that detaching the view below sends no move to an editor being
    // destroyed. The caret goes next because it is a child of the holder.
    holder_.removeComponentListener(this);
    caretComponent_.reset();
    viewport_.setViewedComponent(nullptr, false);
}

// --- text model -----------------------------------------------------------------------------

std::uint16_t LineTextEditor::ColourIndex(juce::Colour colour) {
    for (size_t i = 0; i < palette_.size(); ++i)
        if (palette_[i] == colour) return std::uint16_t(i);
    // A script that keeps changing colours reuses the last entry once the table is full.
    if (palette_.size() >= kMaxPaletteSize) {
        // Characters that already hold this number change colour along with it.
        palette_.back() = colour;
        return std::uint16_t(palette_.size() - 1);
    }
    palette_.push_back(colour);
    return std::uint16_t(palette_.size() - 1);
}

// Gives every character the current text colour. Line breaks get an entry too, which keeps both
// arrays the same length, as Replace slices them with the same positions.
LineTextEditor::Span LineTextEditor::MakeSpan(const juce::String& text) {
    Span span;
    span.text = ToUtf32(text);
    span.colours.assign(span.text.size(), ColourIndex(findColour(juce::TextEditor::textColourId)));
    return span;
}

int LineTextEditor::LineOf(int index) const {
    const auto it = std::upper_bound(lineStart_.begin(), lineStart_.end(), index);
    return std::max(0, int(it - lineStart_.begin()) - 1);
}

// Gives 0 outside the text. The column just past a line's characters is its break, so it reads as
// a newline.
char32_t LineTextEditor::CharAt(int index) const {
    if (index < 0 || index >= numChars_) return 0;
    const int line = LineOf(index);
    const int column = index - lineStart_[size_t(line)];
    const Line& l = lines_[size_t(line)];
    return column < int(l.text.size()) ? l.text[size_t(column)] : U'\n';
}

// Copies a range with its colours, clamping both ends and treating an end before the start as
// empty. Colour 0 is a filler for breaks, since Replace skips the colour entry of a break.
LineTextEditor::Span LineTextEditor::Extract(int start, int end) const {
    Span span;
    start = juce::jlimit(0, numChars_, start);
    end = juce::jlimit(start, numChars_, end);
    if (start == end) return span;
    int line = LineOf(start);
    int column = start - lineStart_[size_t(line)];
    int left = end - start;
    while (left > 0) {
        const Line& l = lines_[size_t(line)];
        const int take = std::min(left, int(l.text.size()) - column);
        span.text.append(l.text, size_t(column), size_t(take));
        span.colours.insert(span.colours.end(), l.colours.begin() + column, l.colours.begin() + column + take);
        left -= take;
        if (left > 0) {
            span.text.push_back(U'\n');
            span.colours.push_back(0);
            --left;
            ++line;
            column = 0;
        }
    }
    return span;
}

// Swaps a range for new text and keeps all derived tables in step, but records no undo. It expects
// 0 <= start <= end <= numChars_. In "ab", "cd", replacing 1 to 4 by "X", break, "Y" keeps "a" and
// the tail "d", and gives "aX" and "Yd".
void LineTextEditor::Replace(int start, int end, const Span& text) {
    const int firstLine = LineOf(start);
    const int lastLine = LineOf(end);
    const int startColumn = start - lineStart_[size_t(firstLine)];
    const int endColumn = end - lineStart_[size_t(lastLine)];
    Line& first = lines_[size_t(firstLine)];
    const Line& last = lines_[size_t(lastLine)];
    // The tail is copied before anything is cut, because first and last may be the same line.
    std::u32string tail = last.text.substr(size_t(endColumn));
    std::vector<std::uint16_t> tailColours(last.colours.begin() + endColumn, last.colours.end());

    std::vector<Line> added;
    first.text.resize(size_t(startColumn));
    first.colours.resize(size_t(startColumn));
    Line* current = &first;
    size_t from = 0;
    for (;;) {
        const size_t brk = text.text.find(U'\n', from);
        const size_t to = brk == std::u32string::npos ? text.text.size() : brk;
        current->text.append(text.text, from, to - from);
        current->colours.insert(current->colours.end(), text.colours.begin() + long(from), text.colours.begin() + long(to));
        if (brk == std::u32string::npos) break;
        added.emplace_back();
        // Growing the vector can move its elements, so the pointer is taken afresh after each
        // addition.
        current = &added.back();
        from = brk + 1;
    }
    current->text += tail;
    current->colours.insert(current->colours.end(), tailColours.begin(), tailColours.end());

    // Lines after the first one, up to the last touched, have been merged into the new text and go
    // away before the added ones take their place.
    lines_.erase(lines_.begin() + firstLine + 1, lines_.begin() + lastLine + 1);
    lines_.insert(lines_.begin() + firstLine + 1, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    // Only the first line and the added ones have new content; the rest keep their UTF-8 copy and
    // their rows.
    for (size_t i = size_t(firstLine); i <= size_t(firstLine) + added.size(); ++i) {
        Line& line = lines_[i];
        line.utf8.clear();
        for (char32_t c : line.text) AppendUtf8(line.utf8, c);
        LayOut(line);
    }
    Reindex(size_t(firstLine));
    utf8Valid_ = false;
    UpdateSize();
    holder_.repaint();
}

// The entry for edits that can be undone. The removed text is read before Replace runs, as it is
// gone afterwards. Replacing nothing by nothing leaves both undo and redo as they are.
void LineTextEditor::Perform(int start, int end, const Span& text) {
    start = juce::jlimit(0, numChars_, start);
    end = juce::jlimit(start, numChars_, end);
    if (start == end && text.text.empty()) return;
    Change change{start, Extract(start, end), text};
    Replace(start, end, text);
    // The redo steps hold positions in the text as it was before this edit.
    redo_.clear();
    // Typing at the end of the last insertion joins its undo step.
    if (mergeTyping_ && !undo_.empty() && !undo_.back().empty()) {
        const Change& before = undo_.back().back();
        const bool typing = change.removed.text.empty() && before.removed.text.empty() && !before.inserted.text.empty();
        // "a" typed at 0 and then "b" at 1 join, as 0 + 1 equals the new start, and one undo
        // removes both. A change that removes something starts a step of its own.
        if (typing && before.start + int(before.inserted.text.size()) == start) {
            undo_.back().push_back(std::move(change));
            return;
        }
    }
    undo_.push_back({std::move(change)});
    mergeTyping_ = true;
}

bool LineTextEditor::undo() {
    if (undo_.empty()) return false;
    auto group = std::move(undo_.back());
    undo_.pop_back();
    int caret = 0;
    // Goes backwards, because each change's position is valid only in the text that the changes
    // before it left behind.
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
        Replace(it->start, it->start + int(it->inserted.text.size()), it->removed);
        caret = it->start + int(it->removed.text.size());
    }
    redo_.push_back(std::move(group));
    mergeTyping_ = false;
    MoveCaretTo(caret, false);
    TextChanged();
    return true;
}

bool LineTextEditor::redo() {
    // The mirror of undo, replaying the group in its first order. Both call Replace directly,
    // since Perform would record a new step and clear the redo list.
    if (redo_.empty()) return false;
    auto group = std::move(redo_.back());
    redo_.pop_back();
    int caret = 0;
    for (const Change& c : group) {
        Replace(c.start, c.start + int(c.removed.text.size()), c.inserted);
        caret = c.start + int(c.inserted.text.size());
    }
    undo_.push_back(std::move(group));
    mergeTyping_ = false;
    MoveCaretTo(caret, false);
    TextChanged();
    return true;
}

void LineTextEditor::setText(const juce::String& text, bool sendChangeMessage) {
    const Span span = MakeSpan(text);
    // Comparing the lengths first avoids building the UTF-8 text in the common case. With equal
    // text nothing happens at all: no message is sent and the undo steps survive.
    if (span.text.size() == size_t(numChars_) && GetTextUtf8() == text.toStdString()) return;
    const int oldCaret = caret_;
    const bool caretAtEnd = oldCaret >= numChars_;
    lines_.assign(1, Line{});
    // Replace looks up its lines through the index, which must describe the single empty line
    // before it is called.
    Reindex(0);
    Replace(0, 0, span);
    caret_ = 0;
    selection_ = {};
    // A caret at the end of a single-line field follows the new end; otherwise it keeps its index,
    // limited to the new length.
    MoveCaretTo(caretAtEnd && !multiLine_ ? numChars_ : oldCaret, false);
    if (sendChangeMessage) TextChanged();
    // The stored positions refer to the replaced text, so undo cannot go back past this call.
    undo_.clear();
    redo_.clear();
    mergeTyping_ = false;
}

juce::String LineTextEditor::getText() const {
    const std::string& utf8 = GetTextUtf8();
    return juce::String::fromUTF8(utf8.data(), int(utf8.size()));
}

// Joins the lines' UTF-8 copies on the first call after a change and keeps the result. The
// reference stays usable, but its content is rebuilt by the first call after the next edit.
const std::string& LineTextEditor::GetTextUtf8() const {
    if (!utf8Valid_) {
        size_t size = lines_.size() - 1;
        for (const Line& line : lines_) size += line.utf8.size();
        utf8_.clear();
        utf8_.reserve(size);
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (i > 0) utf8_.push_back('\n');
            utf8_ += lines_[i].utf8;
        }
        utf8Valid_ = true;
    }
    return utf8_;
}

juce::String LineTextEditor::getTextInRange(juce::Range<int> range) const {
    const Span span = Extract(range.getStart(), range.getEnd());
    return FromUtf32(span.text.data(), span.text.size());
}

// Typing, pasting and deleting all end here; deleting passes an empty text, which removes the
// selection. The new text takes the selection's place, or goes in at its position when it is
// empty.
void LineTextEditor::insertTextAtCaret(const juce::String& text) {
    if (readOnly_) return;
    juce::String filtered = text;
    // The selected characters are about to go, so they count as free room: with a limit of 10, 9
    // characters and 2 selected, 3 may come in. The cut comes before the line break conversion, so
    // a CR LF pair counts as two here.
    if (maxLength_ > 0) filtered = filtered.substring(0, maxLength_ - (numChars_ - selection_.getLength()));
    // A single-line field gets one space for each CR and each LF, so Replace finds no break in it.
    filtered = multiLine_ ? filtered.replace("\r\n", "\n") : filtered.replaceCharacters("\r\n", "  ");
    const int start = selection_.getStart();
    const Span span = MakeSpan(filtered);
    Perform(start, selection_.getEnd(), span);
    caret_ = -1;  // so that the move below always scrolls and places the caret
    MoveCaretTo(start + int(span.text.size()), false);
    TextChanged();
    if (fieldListener_ != nullptr) fieldListener_->TextInserted(*this);
}

void LineTextEditor::TextChanged() {
    // Posted and not called directly, so listeners run after the edit has finished.
    if (!listeners_.isEmpty()) postCommandMessage(kTextChangedMessage);
}

// --- layout ---------------------------------------------------------------------------------

float LineTextEditor::Advance(char32_t c) {
    if (c < 128) {
        float& a = asciiAdvance_[c];
        // Zero marks a width not measured yet. The small minimum keeps a character without width
        // from being measured again on each call.
        if (a <= 0.0f) a = std::max(0.001f, font_.getStringWidthFloat(juce::String::charToString(juce::juce_wchar(c))));
        return a;
    }
    const auto it = std::lower_bound(otherAdvances_.begin(), otherAdvances_.end(), std::make_pair(c, 0.0f),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (it != otherAdvances_.end() && it->first == c) return it->second;
    const float a = std::max(0.0f, font_.getStringWidthFloat(juce::String::charToString(juce::juce_wchar(c))));
    // Inserted at the searched position, which keeps the list sorted for the binary searches here
    // and in AdvanceOf.
    otherAdvances_.insert(it, {c, a});
    return a;
}

float LineTextEditor::AdvanceOf(char32_t c) const {
    // Every character in the text was measured when its line was laid out.
    if (c < 128) return asciiAdvance_[c];
    const auto it = std::lower_bound(otherAdvances_.begin(), otherAdvances_.end(), std::make_pair(c, 0.0f),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return it != otherAdvances_.end() && it->first == c ? it->second : 0.0f;
}

// Without wrapping the result is the largest float, so the comparisons and limits that use it have
// no effect. Otherwise it is at least 1, even before the view has a size.
float LineTextEditor::WrapWidth() const {
    if (!(multiLine_ && wordWrap_)) return std::numeric_limits<float>::max();
    return float(std::max(1, viewport_.getMaximumVisibleWidth() - kRightEdgeSpace));
}

// Words wrap whole; whitespace may hang past the edge; a word wider than a row is broken.
void LineTextEditor::LayOut(Line& line) {
    const float wrap = WrapWidth();
    // The first row starts at column 0, so an empty line still has one row.
    line.rows.assign(1, 0);
    line.right = 0.0f;
    float x = 0.0f;
    float xAtBreak = 0.0f;
    int rowStart = 0;
    int lastBreak = -1;
    for (int i = 0; i < int(line.text.size()); ++i) {
        const char32_t c = line.text[size_t(i)];
        const float a = Advance(c);
        if (IsSpace(c)) {
            x += a;
            // A break is possible only after whitespace, and whitespace alone opens no new row.
            lastBreak = i + 1;
            xAtBreak = x;
            continue;
        }
        // Each row takes at least one character, so a glyph wider than the view cannot produce
        // empty rows.
        if (ShouldWrap(x + a, wrap) && i > rowStart) {
            if (lastBreak > rowStart) {
                line.right = std::max(line.right, std::min(xAtBreak, wrap));
                rowStart = lastBreak;
                // Keeps the width of the word's part already passed. With characters 10 wide and a
                // wrap width of 50, "aaa bbb" wraps at the second "b": 50 - 40 leaves 10 for the
                // first one, and the new row starts at column 4.
                x -= xAtBreak;
            } else {
                line.right = std::max(line.right, std::min(x, wrap));
                rowStart = i;
                x = 0.0f;
            }
            line.rows.push_back(rowStart);
            lastBreak = -1;
        }
        x += a;
    }
    line.right = std::max(line.right, std::min(x, wrap));
}

// The order matters: Reindex counts the rows LayOut made, and UpdateSize reads the totals Reindex
// leaves.
void LineTextEditor::LayOutAll() {
    for (Line& line : lines_) LayOut(line);
    Reindex(0);
    UpdateSize();
}

// Recomputes line starts and row counts from firstLine on; entries before it must still be right.
// rowsBefore_ has one entry more than there are lines, and that last one is the total number of
// rows.
void LineTextEditor::Reindex(size_t firstLine) {
    lineStart_.resize(lines_.size());
    rowsBefore_.resize(lines_.size() + 1);
    if (firstLine == 0) {
        lineStart_[0] = 0;
        rowsBefore_[0] = 0;
        firstLine = 1;
    }
    for (size_t i = firstLine; i < lines_.size(); ++i) {
        // The extra 1 is the line break: "ab" at 0 puts the next line at 3.
        lineStart_[i] = lineStart_[i - 1] + int(lines_[i - 1].text.size()) + 1;
        rowsBefore_[i] = rowsBefore_[i - 1] + int(lines_[i - 1].rows.size());
    }
    rowsBefore_[lines_.size()] = rowsBefore_[lines_.size() - 1] + int(lines_.back().rows.size());
    numChars_ = lineStart_.back() + int(lines_.back().text.size());
    textRight_ = 0.0f;
    // Scans all lines, because the one that was widest may just have become shorter.
    for (const Line& line : lines_) textRight_ = std::max(textRight_, line.right);
}

// The laid-out size as the framework's editor measures it: a trailing line break counts one
// line more than the empty line it starts.
void LineTextEditor::UpdateSize() {
    const float lineHeight = font_.getHeight();
    float rows = float(rowsBefore_.back());
    if (lines_.size() > 1 && lines_.back().text.empty()) rows += 1.0f;
    const int height = juce::roundToInt(rows * lineHeight);
    const int width = std::max(viewport_.getMaximumVisibleWidth(), juce::roundToInt(textRight_) + kRightEdgeSpace);
    holder_.setSize(width, height);
}

// Gives the row counted from the top of the text and, if asked, the line and the row within it. A
// column where a row starts belongs to that row: with rows at 0 and 4, column 3 is in row 0 and
// column 4 in row 1.
int LineTextEditor::RowOfIndex(int index, int* lineOut, int* rowOut) const {
    const int line = LineOf(juce::jlimit(0, numChars_, index));
    const Line& l = lines_[size_t(line)];
    const int column = juce::jlimit(0, numChars_, index) - lineStart_[size_t(line)];
    const int row = int(std::upper_bound(l.rows.begin(), l.rows.end(), column) - l.rows.begin()) - 1;
    if (lineOut != nullptr) *lineOut = line;
    if (rowOut != nullptr) *rowOut = row;
    return rowsBefore_[size_t(line)] + row;
}

float LineTextEditor::XOf(int line, int column) const {
    const Line& l = lines_[size_t(line)];
    const int row = int(std::upper_bound(l.rows.begin(), l.rows.end(), column) - l.rows.begin()) - 1;
    float x = 0.0f;
    for (int i = l.rows[size_t(row)]; i < column; ++i) x += AdvanceOf(l.text[size_t(i)]);
    // Whitespace may hang past the edge, and the limit keeps the caret inside the view.
    return std::min(x, WrapWidth());
}

// The position is in the holder's coordinates, unscrolled; getCaretRectangle adds TextOffset for
// those of the editor.
juce::Rectangle<float> LineTextEditor::CharRect(int index) const {
    int line = 0;
    const int row = RowOfIndex(index, &line);
    const float x = XOf(line, juce::jlimit(0, numChars_, index) - lineStart_[size_t(line)]);
    return {x, float(row) * font_.getHeight(), kCaretWidth, font_.getHeight()};
}

// The reverse of CharRect. Points above or below the text are moved to the first or last row. The
// middle of a character decides: with characters 10 wide, x = 14 gives column 1 and x = 16 gives
// column 2.
int LineTextEditor::IndexAt(float x, float y) const {
    const float lineHeight = font_.getHeight();
    const int totalRows = rowsBefore_.back();
    const int row = juce::jlimit(0, totalRows - 1, int(std::floor(y / std::max(1.0f, lineHeight))));
    const int line =
        int(std::upper_bound(rowsBefore_.begin(), rowsBefore_.end() - 1, row) - rowsBefore_.begin()) - 1;
    const Line& l = lines_[size_t(line)];
    const int rowInLine = row - rowsBefore_[size_t(line)];
    const int begin = l.rows[size_t(rowInLine)];
    const bool lastRow = rowInLine + 1 == int(l.rows.size());
    int end = lastRow ? int(l.text.size()) : l.rows[size_t(rowInLine) + 1];
    // A wrapped row ends before the whitespace it hangs, so the caret stays on that row.
    if (!lastRow && end > begin && IsSpace(l.text[size_t(end) - 1])) --end;
    float left = 0.0f;
    for (int i = begin; i < end; ++i) {
        const float a = AdvanceOf(l.text[size_t(i)]);
        if (x < left + a * 0.5f) return lineStart_[size_t(line)] + i;
        left += a;
    }
    return lineStart_[size_t(line)] + end;
}

// What to add to a text position to get an editor position. Scrolled right by 30 the x part is
// -29, so a click at 11 lies at 40 in the text.
juce::Point<int> LineTextEditor::TextOffset() const {
    return {kBorder - viewport_.getViewPositionX(), kBorder - viewport_.getViewPositionY()};
}

int LineTextEditor::getTextIndexAt(int x, int y) const {
    const auto offset = TextOffset();
    return IndexAt(float(x - offset.x), float(y - offset.y));
}

juce::Rectangle<int> LineTextEditor::getCaretRectangle() const {
    return CharRect(caret_).getSmallestIntegerContainer() + TextOffset();
}

void LineTextEditor::setMultiLine(bool multiLine, bool wordWrap) {
    // Wrapping counts only together with several lines, so the comparison uses the value that
    // would be stored.
    if (multiLine_ == multiLine && wordWrap_ == (multiLine && wordWrap)) return;
    multiLine_ = multiLine;
    wordWrap_ = multiLine && wordWrap;
    viewport_.setScrollBarsShown(false, false);
    LayOutAll();
    holder_.repaint();
}

void LineTextEditor::applyFontToAllText(const juce::Font& font, bool changeCurrentFont) {
    if (changeCurrentFont) {
        font_ = font;
        // The cached widths belong to the old font. LayOutAll below must measure again before
        // AdvanceOf is used, as that only looks widths up.
        std::fill(std::begin(asciiAdvance_), std::end(asciiAdvance_), 0.0f);
        otherAdvances_.clear();
    }
    // As the framework's editor does, the new font brings the current text colour to all text.
    const std::uint16_t colour = ColourIndex(findColour(juce::TextEditor::textColourId));
    for (Line& line : lines_) std::fill(line.colours.begin(), line.colours.end(), colour);
    viewport_.setSingleStepSizes(16, juce::roundToInt(font_.getHeight()));
    LayOutAll();
    ScrollToCaret();
    holder_.repaint();
}

void LineTextEditor::resized() {
    // The view gets its size first, because the wrap width comes from it.
    viewport_.setBounds(getLocalBounds().reduced(kBorder));
    viewport_.setSingleStepSizes(16, juce::roundToInt(font_.getHeight()));
    LayOutAll();
    // Several lines keep their scroll position on a resize, while a single line must be centred
    // again for the new height.
    if (multiLine_) UpdateCaret();
    else ScrollToCaret();
}

void LineTextEditor::setReadOnly(bool readOnly) {
    if (readOnly_ == readOnly) return;
    readOnly_ = readOnly;
    UpdateCaret();
    repaint();
}

// --- caret, selection, view -----------------------------------------------------------------

void LineTextEditor::UpdateCaret() {
    // A read-only field has no caret component; it is created again on the first call after
    // editing is allowed.
    if (readOnly_) {
        caretComponent_.reset();
        return;
    }
    if (caretComponent_ == nullptr) {
        caretComponent_.reset(getLookAndFeel().createCaretComponent(this));
        holder_.addChildComponent(caretComponent_.get());
    }
    if (getWidth() > 0 && getHeight() > 0) caretComponent_->setCaretPosition(CharRect(caret_).getSmallestIntegerContainer());
}

void LineTextEditor::MoveCaret(int index) {
    index = juce::jlimit(0, numChars_, index);
    // No scrolling happens for an unchanged index, which is why insertTextAtCaret sets caret_ to
    // -1 beforehand.
    if (index == caret_) return;
    caret_ = index;
    ScrollToCaret();
}

// Moves the caret and either drops the selection or stretches it. While selecting, one end stays
// fixed and drag_ tells which one moves. When the caret crosses the fixed end the roles swap: from
// 3 to 6 with the start moving, a caret at 8 gives 6 to 8 with the end moving.
void LineTextEditor::MoveCaretTo(int index, bool selecting) {
    if (selecting) {
        MoveCaret(index);
        const auto old = selection_;
        // At the start of a selection the end nearer to the caret becomes the moving one; with an
        // empty selection both are equally near, and the crossing test below settles it.
        if (drag_ == Drag::kNone)
            drag_ = std::abs(caret_ - selection_.getStart()) < std::abs(caret_ - selection_.getEnd()) ? Drag::kStart : Drag::kEnd;
        if (drag_ == Drag::kStart) {
            if (caret_ >= selection_.getEnd()) drag_ = Drag::kEnd;
            selection_ = juce::Range<int>::between(caret_, selection_.getEnd());
        } else {
            if (caret_ < selection_.getStart()) drag_ = Drag::kStart;
            selection_ = juce::Range<int>::between(caret_, selection_.getStart());
        }
        if (old != selection_) holder_.repaint();
    } else {
        drag_ = Drag::kNone;
        if (!selection_.isEmpty()) holder_.repaint();
        MoveCaret(index);
        selection_ = juce::Range<int>::emptyRange(caret_);
    }
    UpdateCaret();
}

bool LineTextEditor::MoveWithTransaction(int index, bool selecting) {
    NewTransaction();
    MoveCaretTo(index, selecting);
    // True even when the caret could not move, so that the key counts as used.
    return true;
}

// Places the fixed end first and then stretches to the other. If the new range ends at either edge
// of the old selection, that end stays fixed: going from 5 to 8 to a range of 2 to 8 puts the
// caret at 2. Otherwise the caret ends up at the range's end.
void LineTextEditor::setHighlightedRegion(juce::Range<int> range) {
    if (range == selection_) return;
    const bool caretAtStart = range.getEnd() == selection_.getStart() || range.getEnd() == selection_.getEnd();
    MoveCaretTo(caretAtStart ? range.getEnd() : range.getStart(), false);
    MoveCaretTo(caretAtStart ? range.getStart() : range.getEnd(), true);
}

// Scrolls as the framework's editor does: a fifth of the width sideways, just enough vertically;
// a single line stays centred.
void LineTextEditor::ScrollToCaret() {
    UpdateCaret();
    auto view = viewport_.getViewPosition();
    // Both rectangles are in the holder's coordinates, so the difference is where the caret
    // appears in the view. In a field 200 wide, a caret at 3 is under the margin of 10, and the
    // view moves so that it appears at 40.
    const auto caret = CharRect(caret_).getSmallestIntegerContainer();
    const auto relative = caret.getPosition() - view;
    const int visibleWidth = viewport_.getMaximumVisibleWidth();
    if (relative.x < std::max(1, proportionOfWidth(0.05f)))
        view.x += relative.x - proportionOfWidth(0.2f);
    else if (relative.x > std::max(0, visibleWidth - (wordWrap_ ? 2 : 10)))
        view.x += relative.x + (multiLine_ ? proportionOfWidth(0.2f) : 10) - visibleWidth;
    view.x = juce::jlimit(0, std::max(0, holder_.getWidth() + 8 - visibleWidth), view.x);
    if (!multiLine_)
        view.y = (getHeight() - holder_.getHeight()) / -2;
    else if (relative.y < 0)
        view.y = std::max(0, relative.y + view.y);
    else if (relative.y > std::max(0, viewport_.getMaximumVisibleHeight() - caret.getHeight()))
        view.y += relative.y + 2 + caret.getHeight() - viewport_.getMaximumVisibleHeight();
    viewport_.setViewPosition(view);
}

// Skips whitespace to the left, then the run of characters of the same kind. In "foo bar" index 7
// leads to 4, and 4 leads to 0. A line break stops the run.
int LineTextEditor::WordBreakBefore(int index) const {
    if (index <= 0) return 0;
    int i = index - 1;
    while (i > 0 && IsSpace(CharAt(i))) --i;
    const bool word = IsWordCharacter(CharAt(i));
    while (i > 0 && !IsSpace(CharAt(i - 1)) && CharAt(i - 1) != U'\n' && IsWordCharacter(CharAt(i - 1)) == word) --i;
    return i;
}

// Skips the run at the index and then the whitespace behind it, so it lands on the next word: 0
// leads to 4 in "foo bar". Starting on whitespace or a break, it steps over that one character
// first.
int LineTextEditor::WordBreakAfter(int index) const {
    if (index >= numChars_) return numChars_;
    int i = index;
    const bool word = IsWordCharacter(CharAt(i));
    if (!IsSpace(CharAt(i)) && CharAt(i) != U'\n')
        while (i < numChars_ && !IsSpace(CharAt(i)) && CharAt(i) != U'\n' && IsWordCharacter(CharAt(i)) == word) ++i;
    else
        ++i;
    while (i < numChars_ && IsSpace(CharAt(i))) ++i;
    return i;
}

bool LineTextEditor::moveCaretLeft(bool wholeWords, bool selecting) {
    // May pass -1 at the start of the text; MoveCaret limits the index, here and for a step past
    // the end.
    return MoveWithTransaction(wholeWords ? WordBreakBefore(caret_) : caret_ - 1, selecting);
}

bool LineTextEditor::moveCaretRight(bool wholeWords, bool selecting) {
    return MoveWithTransaction(wholeWords ? WordBreakAfter(caret_) : caret_ + 1, selecting);
}

bool LineTextEditor::moveCaretUp(bool selecting) {
    if (!multiLine_) return moveCaretToStartOfLine(selecting);
    const auto rect = CharRect(caret_);
    if (rect.getY() - 1.0f < 0.0f) return moveCaretToStartOfLine(selecting);
    // Looks one pixel above the caret's row, at the caret's present x. No wished column is
    // remembered, so passing a short row leaves the caret at its shorter column.
    return MoveWithTransaction(IndexAt(rect.getX(), rect.getY() - 1.0f), selecting);
}

bool LineTextEditor::moveCaretDown(bool selecting) {
    if (!multiLine_) return moveCaretToEndOfLine(selecting);
    const auto rect = CharRect(caret_);
    // On the last row there is nothing below to aim at, so the caret goes to the end of that row.
    if (RowOfIndex(caret_) + 1 >= rowsBefore_.back()) return moveCaretToEndOfLine(selecting);
    return MoveWithTransaction(IndexAt(rect.getX(), rect.getBottom() + 1.0f), selecting);
}

bool LineTextEditor::pageUp(bool selecting) {
    if (!multiLine_) return moveCaretToStartOfLine(selecting);
    const auto rect = CharRect(caret_);
    return MoveWithTransaction(IndexAt(rect.getX(), std::max(0.0f, rect.getY() - float(viewport_.getViewHeight()))),
                               selecting);
}

bool LineTextEditor::pageDown(bool selecting) {
    if (!multiLine_) return moveCaretToEndOfLine(selecting);
    const auto rect = CharRect(caret_);
    const float y = rect.getBottom() + float(viewport_.getViewHeight());
    // A page that would pass the last row goes to the very end of the text, and not to the same x
    // in the last row.
    if (y >= float(rowsBefore_.back()) * font_.getHeight()) return moveCaretToEnd(selecting);
    return MoveWithTransaction(IndexAt(rect.getX(), y), selecting);
}

bool LineTextEditor::scrollUp() {
    viewport_.getVerticalScrollBar().moveScrollbarInSteps(1);
    return true;
}

bool LineTextEditor::scrollDown() {
    viewport_.getVerticalScrollBar().moveScrollbarInSteps(-1);
    return true;
}

bool LineTextEditor::moveCaretToTop(bool selecting) { return MoveWithTransaction(0, selecting); }

// Works on the wrapped row, not on the whole line, as moveCaretToEndOfLine does too.
bool LineTextEditor::moveCaretToStartOfLine(bool selecting) {
    int line = 0;
    int row = 0;
    RowOfIndex(caret_, &line, &row);
    return MoveWithTransaction(lineStart_[size_t(line)] + lines_[size_t(line)].rows[size_t(row)], selecting);
}

bool LineTextEditor::moveCaretToEnd(bool selecting) { return MoveWithTransaction(numChars_, selecting); }

bool LineTextEditor::moveCaretToEndOfLine(bool selecting) {
    const auto rect = CharRect(caret_);
    // No character's middle lies beyond the largest float, so IndexAt runs through to the end of
    // the row, before the last space of a wrapped one.
    return MoveWithTransaction(IndexAt(std::numeric_limits<float>::max(), rect.getY()), selecting);
}

bool LineTextEditor::deleteBackwards(bool wholeWords) {
    if (wholeWords) MoveCaretTo(WordBreakBefore(caret_), true);
    else if (selection_.isEmpty() && selection_.getStart() > 0) selection_ = {selection_.getEnd() - 1, selection_.getEnd()};
    if (!readOnly_) {
        caret_ = selection_.getEnd();
        insertTextAtCaret({});
    }
    return true;
}

bool LineTextEditor::deleteForwards(bool) {
    if (selection_.isEmpty() && selection_.getStart() < numChars_) selection_ = {selection_.getStart(), selection_.getStart() + 1};
    if (!readOnly_) {
        caret_ = selection_.getEnd();
        insertTextAtCaret({});
    }
    return true;
}

bool LineTextEditor::copyToClipboard() {
    NewTransaction();
    const juce::String text = getHighlightedText();
    // An empty selection leaves the clipboard as it was.
    if (text.isNotEmpty()) juce::SystemClipboard::copyTextToClipboard(text);
    return true;
}

bool LineTextEditor::cutToClipboard() {
    copyToClipboard();
    // In a read-only field, cutting comes down to copying.
    if (!readOnly_) {
        caret_ = selection_.getEnd();
        insertTextAtCaret({});
    }
    return true;
}

bool LineTextEditor::pasteFromClipboard() {
    NewTransaction();
    if (!readOnly_) {
        const juce::String clip = juce::SystemClipboard::getTextFromClipboard();
        if (clip.isNotEmpty()) insertTextAtCaret(clip);
    }
    return true;
}

bool LineTextEditor::selectAll() {
    NewTransaction();
    // The end is the fixed side, so the caret finishes at the start of the text.
    MoveCaretTo(numChars_, false);
    MoveCaretTo(0, true);
    return true;
}

// --- events ---------------------------------------------------------------------------------

bool LineTextEditor::keyPressed(const juce::KeyPress& key) {
    // Handled before the read-only test, so Tab also reaches the listener from a field that cannot
    // be edited.
    if (key.getKeyCode() == juce::KeyPress::tabKey && fieldListener_ != nullptr) {
        fieldListener_->TabPressed(*this, key.getModifiers().isShiftDown());
        return true;
    }
    // A read-only field takes only the copy and select-all shortcuts; other keys are reported as
    // unused.
    if (readOnly_ && key != juce::KeyPress('c', juce::ModifierKeys::commandModifier, 0) &&
        key != juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0))
        return false;
    // Calls the matching method here for navigation, clipboard and deleting keys. It comes before
    // the plain character test, so those keys are not typed as text.
    if (juce::TextEditorKeyMapper<LineTextEditor>::invokeKeyFunction(*this, key)) return true;
    if (key == juce::KeyPress::returnKey) {
        NewTransaction();
        if (returnStartsNewLine_) {
            insertTextAtCaret("\n");
            return true;
        }
        postCommandMessage(kReturnMessage);
        return true;
    }
    if (key.isKeyCode(juce::KeyPress::escapeKey)) {
        NewTransaction();
        MoveCaretTo(caret_, false);
        postCommandMessage(kEscapeMessage);
        return true;
    }
    // Control characters lie below the space and are not inserted.
    if (key.getTextCharacter() >= ' ') {
        insertTextAtCaret(juce::String::charToString(key.getTextCharacter()));
        return true;
    }
    return false;
}

bool LineTextEditor::keyStateChanged(bool isKeyDown) {
    // Keys go no further than the editor, except shortcuts of the host.
    return isKeyDown && !juce::ModifierKeys::currentModifiers.isCommandDown();
}

void LineTextEditor::mouseDown(const juce::MouseEvent& e) {
    NewTransaction();
    // A click for a popup menu leaves caret and selection alone, so a menu can act on the selected
    // text.
    if (!e.mods.isPopupMenu()) MoveCaretTo(getTextIndexAt(e.x, e.y), e.mods.isShiftDown());
}

void LineTextEditor::mouseDrag(const juce::MouseEvent& e) {
    if (!e.mods.isPopupMenu()) MoveCaretTo(getTextIndexAt(e.x, e.y), true);
}

// Two clicks select the word, three the line without its break, and more the whole text. In "foo
// bar" a double click at index 5 runs forward to 7 and back to 4. The caret ends at the start of
// the selection.
void LineTextEditor::mouseDoubleClick(const juce::MouseEvent& e) {
    int end = getTextIndexAt(e.x, e.y);
    int start = end;
    if (e.getNumberOfClicks() > 3) {
        start = 0;
        end = numChars_;
    } else if (e.getNumberOfClicks() > 2) {
        const int line = LineOf(end);
        start = lineStart_[size_t(line)];
        end = start + int(lines_[size_t(line)].text.size());
    } else {
        while (end < numChars_ && IsWordCharacter(CharAt(end))) ++end;
        start = end;
        while (start > 0 && IsWordCharacter(CharAt(start - 1))) --start;
    }
    MoveCaretTo(end, false);
    MoveCaretTo(start, true);
}

void LineTextEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
    // A wheel move the view has no use for goes to the base class, which passes it on to the
    // parent.
    if (!viewport_.useMouseWheelMoveIfNeeded(e, wheel)) Component::mouseWheelMove(e, wheel);
}

void LineTextEditor::focusGained(FocusChangeType) {
    NewTransaction();
    UpdateCaret();
    repaint();
}

void LineTextEditor::focusLost(FocusChangeType) {
    NewTransaction();
    UpdateCaret();
    postCommandMessage(kFocusLossMessage);
    repaint();
}

void LineTextEditor::handleCommandMessage(int commandId) {
    // A listener may delete the editor. The checker then ends the round of calls, and nothing
    // after the switch touches a member.
    juce::Component::BailOutChecker checker(this);
    switch (commandId) {
        case kTextChangedMessage:
            listeners_.callChecked(checker, [this](Listener& l) { l.textEditorTextChanged(*this); });
            break;
        case kReturnMessage:
            listeners_.callChecked(checker, [this](Listener& l) { l.textEditorReturnKeyPressed(*this); });
            break;
        case kEscapeMessage:
            listeners_.callChecked(checker, [this](Listener& l) { l.textEditorEscapeKeyPressed(*this); });
            break;
        case kFocusLossMessage:
            listeners_.callChecked(checker, [this](Listener& l) { l.textEditorFocusLost(*this); });
            break;
        default: break;
    }
}

void LineTextEditor::componentMovedOrResized(juce::Component&, bool wasMoved, bool) {
    // Changes of size alone are not reported, only moves of the holder, which is how scrolling
    // shows.
    if (wasMoved && fieldListener_ != nullptr) fieldListener_->VisibleAreaChanged(viewport_.getViewArea());
}

// --- painting -------------------------------------------------------------------------------

// Only the rows inside the clip are drawn: the selection behind, then runs of one colour.
void LineTextEditor::PaintText(juce::Graphics& g) {
    const float lineHeight = font_.getHeight();
    // Written as a negation so that a height that is not a number also ends here, before the
    // divisions.
    if (!(lineHeight > 0.0f)) return;
    const auto clip = g.getClipBounds();
    const int totalRows = rowsBefore_.back();
    const int firstRow = juce::jlimit(0, totalRows, int(std::floor(float(clip.getY()) / lineHeight)));
    const int lastRow = juce::jlimit(0, totalRows, int(std::ceil(float(clip.getBottom()) / lineHeight)) + 1);
    if (firstRow >= lastRow) return;
    const juce::Colour highlight = findColour(juce::TextEditor::highlightColourId);
    const juce::Colour selectedText = findColour(juce::TextEditor::highlightedTextColourId);
    const float baselineOffset = float(juce::roundToInt(lineHeight - font_.getDescent()));
    g.setFont(font_);

    int line = int(std::upper_bound(rowsBefore_.begin(), rowsBefore_.end() - 1, firstRow) - rowsBefore_.begin()) - 1;
    for (int row = firstRow; row < lastRow && line < int(lines_.size()); ++row) {
        while (row >= rowsBefore_[size_t(line) + 1]) ++line;
        if (line >= int(lines_.size())) break;
        const Line& l = lines_[size_t(line)];
        const int rowInLine = row - rowsBefore_[size_t(line)];
        const int begin = l.rows[size_t(rowInLine)];
        const int end = rowInLine + 1 < int(l.rows.size()) ? l.rows[size_t(rowInLine) + 1] : int(l.text.size());
        const int base = lineStart_[size_t(line)];
        const float top = float(row) * lineHeight;

        if (!selection_.isEmpty()) {
            // The selection is turned into columns of this line and cut to the row; s < e fails
            // when it lies wholly outside.
            const int s = std::max(selection_.getStart() - base, begin);
            const int e = std::min(selection_.getEnd() - base, end);
            if (s < e) {
                float x = 0.0f;
                float selLeft = 0.0f;
                for (int i = begin; i < e; ++i) {
                    if (i == s) selLeft = x;
                    x += AdvanceOf(l.text[size_t(i)]);
                }
                g.setColour(highlight);
                // Selected whitespace that hangs past the edge is not highlighted beyond the wrap
                // width.
                g.fillRect(juce::Rectangle<float>(selLeft, top, std::min(x, WrapWidth()) - selLeft, lineHeight));
            }
        }

        float x = 0.0f;
        int runStart = begin;
        float runX = 0.0f;
        auto colourAt = [&](int i) {
            const int index = base + i;
            // Inside the selection the colour from the palette gives way to the one for
            // highlighted text, so a selection edge also ends a run.
            if (selection_.contains(index)) return selectedText;
            return palette_[l.colours[size_t(i)]];
        };
        // Runs one step past the last character so that the last run is drawn too. The test i ==
        // end comes first and keeps colourAt from reading behind the colours.
        for (int i = begin; i <= end; ++i) {
            const bool flush = i == end || colourAt(i) != colourAt(runStart);
            if (flush && i > runStart) {
                const juce::Colour colour = colourAt(runStart);
                // A transparent run is not drawn, but its width still counts, so the text after it
                // stays in place.
                if (!colour.isTransparent()) {
                    juce::GlyphArrangement glyphs;
                    glyphs.addLineOfText(font_, FromUtf32(l.text.data() + runStart, size_t(i - runStart)), runX,
                                         top + baselineOffset);
                    g.setColour(colour);
                    glyphs.draw(g);
                }
                runStart = i;
                runX = x;
            }
            if (i < end) x += AdvanceOf(l.text[size_t(i)]);
        }
    }
}

}  // namespace kiv
