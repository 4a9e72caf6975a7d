// A text editor for fields that may hold tens of thousands of lines. The text is kept line by
// line; an edit lays out again only the lines it touched, and painting draws only the rows in
// view, so a key costs the same in a long text as in a short one. Keys, colour ids, caret,
// selection, undo, scrolling and the listener events follow the framework's text editor, whose
// whole-text layout per edit is what this class avoids.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiv {

/// Line-based editor; colours are read through juce::TextEditor's colour ids.
class LineTextEditor : public juce::Component, private juce::ComponentListener {
public:
    /// Events of the editor. Change, Return, Escape and focus loss arrive later from the message
    /// loop (addListener); Tab, insertions and the visible area at once (SetTextFieldListener).
    class Listener {
    public:
        virtual ~Listener() = default;
        /// The text changed (posted; one message per change).
        virtual void textEditorTextChanged(LineTextEditor&) {}
        /// Return ended the line in single-line use (posted).
        virtual void textEditorReturnKeyPressed(LineTextEditor&) {}
        /// Escape pressed (posted).
        virtual void textEditorEscapeKeyPressed(LineTextEditor&) {}
        /// The editor lost the keyboard focus (posted).
        virtual void textEditorFocusLost(LineTextEditor&) {}
        /// Tab pressed; the editor keeps the key.
        virtual void TabPressed(LineTextEditor&, bool /*shiftDown*/) {}
        /// The scrolled visible area moved (text coordinates).
        virtual void VisibleAreaChanged(const juce::Rectangle<int>&) {}
        /// Typing, pasting or deleting by key changed the text (called at once).
        virtual void TextInserted(LineTextEditor&) {}
    };

    LineTextEditor();
    ~LineTextEditor() override;

    /// Adds a listener of the posted events.
    void addListener(Listener* listener) { listeners_.add(listener); }
    /// Removes a listener of the posted events.
    void removeListener(Listener* listener) { listeners_.remove(listener); }
    /// The listener of Tab, insertions and the visible area (null: none).
    void SetTextFieldListener(Listener* listener) { fieldListener_ = listener; }

    /// Multi-line text, wrapped at the editor's width when wordWrap is set.
    void setMultiLine(bool multiLine, bool wordWrap = true);
    /// Whether the editor holds several lines.
    bool isMultiLine() const { return multiLine_; }
    /// Whether Return types a line break (else it is reported to the listeners).
    void setReturnKeyStartsNewLine(bool startsNewLine) { returnStartsNewLine_ = startsNewLine; }
    /// No typing while set; the caret is hidden.
    void setReadOnly(bool readOnly);
    /// Whether typing is refused.
    bool isReadOnly() const { return readOnly_; }
    /// At most maxLength characters in the editor (0: any number).
    void setInputRestrictions(int maxLength) { maxLength_ = std::max(0, maxLength); }

    /// Replaces the whole text in the current colour; clears undo. Posts a change when asked.
    void setText(const juce::String& text, bool sendChangeMessage = true);
    /// The whole text.
    juce::String getText() const;
    /// The whole text as UTF-8, kept until the next edit.
    const std::string& GetTextUtf8() const;
    /// The text of a range of character indices.
    juce::String getTextInRange(juce::Range<int> range) const;
    /// Number of characters, a line break counting one.
    int getTotalNumChars() const { return numChars_; }
    /// Nothing when read-only; else replaces the selection with the text (filtered by the
    /// restrictions), caret after it, and tells the field listener at once.
    void insertTextAtCaret(const juce::String& text);

    /// Caret index.
    int getCaretPosition() const { return caret_; }
    /// Moves the caret (clamped) and empties the selection.
    void setCaretPosition(int index) { MoveCaretTo(index, false); }
    /// Caret after the last character.
    void moveCaretToEnd() { MoveCaretTo(numChars_, false); }
    /// The selected range (empty at the caret when nothing is selected).
    juce::Range<int> getHighlightedRegion() const { return selection_; }
    /// Selects a range, the caret at the end that moved.
    void setHighlightedRegion(juce::Range<int> range);
    /// Selects all text, the caret at the start.
    bool selectAll();
    /// The selected text.
    juce::String getHighlightedText() const { return getTextInRange(selection_); }

    /// Width of the laid-out text (at least the visible width).
    int getTextWidth() const { return holder_.getWidth(); }
    /// Height of the laid-out text.
    int getTextHeight() const { return holder_.getHeight(); }
    /// The font of the text.
    const juce::Font& getFont() const { return font_; }
    /// Sets the font of all text and, when asked, of text typed later; all text takes the text colour.
    void applyFontToAllText(const juce::Font& font, bool changeCurrentFont = true);
    /// Character index nearest to a point in editor coordinates.
    int getTextIndexAt(int x, int y) const;
    /// Caret rectangle in editor coordinates.
    juce::Rectangle<int> getCaretRectangle() const;
    /// The scrolling view.
    juce::Viewport* View() { return &viewport_; }

    /// Undoes the last group of edits; false when there is none.
    bool undo();
    /// Redoes the last undone group; false when there is none.
    bool redo();

    /// Tab to the field listener; then the framework editor's keys (read-only: copy, select all).
    bool keyPressed(const juce::KeyPress& key) override;
    /// Keeps key state changes from reaching the parent, except command shortcuts.
    bool keyStateChanged(bool isKeyDown) override;
    /// Places the caret (Shift extends the selection).
    void mouseDown(const juce::MouseEvent& e) override;
    /// Extends the selection to the pointer.
    void mouseDrag(const juce::MouseEvent& e) override;
    /// Selects the word, the line (three clicks) or all (four).
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    /// Scrolls the view.
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    /// Shows the caret.
    void focusGained(FocusChangeType cause) override;
    /// Hides the caret and posts the focus loss.
    void focusLost(FocusChangeType cause) override;
    /// Fits the view and lays the text out for the new width.
    void resized() override;
    /// Delivers the posted events to the listeners.
    void handleCommandMessage(int commandId) override;

private:
    friend struct juce::TextEditorKeyMapper<LineTextEditor>;
    // One line of text: its characters, their colours (palette indices) and where its laid-out
    // rows begin.
    struct Line {
        std::u32string text;
        std::string utf8;  // the text encoded, so that the whole text is put together by copying
        std::vector<std::uint16_t> colours;
        std::vector<int> rows{0};
        float right = 0.0f;
    };
    // Text with its colours, line breaks included.
    struct Span {
        std::u32string text;
        std::vector<std::uint16_t> colours;
    };
    // One replacement, enough to undo and redo it.
    struct Change {
        int start = 0;
        Span removed;
        Span inserted;
    };
    // The scrolled content: paints the rows in view.
    class Holder : public juce::Component {
    public:
        explicit Holder(LineTextEditor& owner) : owner_(owner) {}
        void paint(juce::Graphics& g) override { owner_.PaintText(g); }

    private:
        LineTextEditor& owner_;
    };

    // Key functions, named as the framework's key mapper calls them.
    bool moveCaretLeft(bool wholeWords, bool selecting);
    bool moveCaretRight(bool wholeWords, bool selecting);
    bool moveCaretUp(bool selecting);
    bool moveCaretDown(bool selecting);
    bool pageUp(bool selecting);
    bool pageDown(bool selecting);
    bool scrollUp();
    bool scrollDown();
    bool moveCaretToTop(bool selecting);
    bool moveCaretToStartOfLine(bool selecting);
    bool moveCaretToEnd(bool selecting);
    bool moveCaretToEndOfLine(bool selecting);
    bool deleteBackwards(bool wholeWords);
    bool deleteForwards(bool wholeWords);
    bool copyToClipboard();
    bool cutToClipboard();
    bool pasteFromClipboard();

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;

    // Text model.
    Span Extract(int start, int end) const;
    void Replace(int start, int end, const Span& text);
    void Perform(int start, int end, const Span& text);
    Span MakeSpan(const juce::String& text);
    std::uint16_t ColourIndex(juce::Colour colour);
    int LineOf(int index) const;
    char32_t CharAt(int index) const;

    // Layout.
    float Advance(char32_t c);
    float AdvanceOf(char32_t c) const;
    float WrapWidth() const;
    void LayOut(Line& line);
    void LayOutAll();
    void Reindex(size_t firstLine);
    void UpdateSize();
    int RowOfIndex(int index, int* line = nullptr, int* rowInLine = nullptr) const;
    float XOf(int line, int column) const;
    juce::Rectangle<float> CharRect(int index) const;
    int IndexAt(float x, float y) const;
    juce::Point<int> TextOffset() const;

    // Caret, selection and view.
    void MoveCaret(int index);
    void MoveCaretTo(int index, bool selecting);
    bool MoveWithTransaction(int index, bool selecting);
    void NewTransaction() { mergeTyping_ = false; }
    void UpdateCaret();
    void ScrollToCaret();
    int WordBreakBefore(int index) const;
    int WordBreakAfter(int index) const;
    void TextChanged();
    void PaintText(juce::Graphics& g);

    juce::Viewport viewport_;
    Holder holder_{*this};
    std::unique_ptr<juce::CaretComponent> caretComponent_;
    juce::ListenerList<Listener> listeners_;
    Listener* fieldListener_ = nullptr;

    std::vector<Line> lines_;
    std::vector<int> lineStart_;   // first character index of each line
    std::vector<int> rowsBefore_;  // laid-out rows above each line, one extra entry for the total
    int numChars_ = 0;
    float textRight_ = 0.0f;
    std::vector<juce::Colour> palette_;
    mutable std::string utf8_;
    mutable bool utf8Valid_ = false;

    juce::Font font_;
    float asciiAdvance_[128] = {};
    std::vector<std::pair<char32_t, float>> otherAdvances_;

    int caret_ = 0;
    juce::Range<int> selection_;
    enum class Drag { kNone, kStart, kEnd };
    Drag drag_ = Drag::kNone;
    bool multiLine_ = false;
    bool wordWrap_ = false;
    bool returnStartsNewLine_ = false;
    bool readOnly_ = false;
    int maxLength_ = 0;

    std::vector<std::vector<Change>> undo_;
    std::vector<std::vector<Change>> redo_;
    bool mergeTyping_ = false;
};

}  // namespace kiv
