/*
 * Fits a text of any length into a multi-line field by first measuring how costly its words are to
 * wrap, then either passing it through untouched or building a cut copy with broken words and a
 * closing note. ShowPatchText asks the field how many characters fit on a line, hands that to
 * ShownPatchText::Of and applies the optional conversion to the result. The field's text is
 * replaced only when it differs.
 */
#include "rack_editor/widgets/patch_text_view.h"

#include <algorithm>
#include <cmath>

namespace QuorvelanderGUI {

namespace {

// Room the editor keeps to the right of its text, and a bar it may show there.
constexpr int kEditorRightRoom = 2;

bool IsBreak(juce::juce_wchar c) { return juce::CharacterFunctions::isWhitespace(c); }

// A comma goes in where a multiple of three digits remains: 16384 gets one before index 2, giving
// 16,384.
juce::String GroupedNumber(int n) {
    juce::String digits(n), out;
    for (int i = 0; i < digits.length(); ++i) {
        if (i > 0 && (digits.length() - i) % 3 == 0) out << ",";
        out << digits[i];
    }
    return out;
}

}  // namespace

ShownPatchText ShownPatchText::Of(const juce::String& text, int charsPerLine) {
    const int length = text.length();
    // With zero the line-breaking loop below would never advance.
    charsPerLine = std::max(1, charsPerLine);
    bool longWords = false;   // whether the kept characters ask too much re-wrapping
    {
        long long work = 0;
        long long run = 0;
        auto p = text.getCharPointer();
        // Runs one step past the last kept character so that a word ending there is counted too;
        // testing the index first keeps that step from reading a character.
        for (int i = 0; i <= std::min(length, kMaxShownChars) && !longWords; ++i) {
            if (i == std::min(length, kMaxShownChars) || IsBreak(p.getAndAdvance())) {
                work += run * run;
                run = 0;
                // One word of 1,024 characters gives 1,048,576, exactly the limit, and passes; one
                // of 1,025 does not.
                longWords = work > kMaxWrapWork;
            } else {
                ++run;
            }
        }
    }
    ShownPatchText shown;
    if (length <= kMaxShownChars && !longWords) {
        shown.text = text;
        return shown;
    }
    shown.shortened = true;
    // Stays 0 when the text is short enough but its words are too long; the note then leaves out
    // the character counts.
    shown.hiddenChars = std::max(0, length - kMaxShownChars);
    juce::String out;
    out.preallocateBytes(static_cast<size_t>(std::min(length, kMaxShownChars)) * 2 + 256);
    const int kept = std::min(length, kMaxShownChars);
    // One pass over the kept characters (string indexes would walk from the start each time):
    // runs within the word limit go over as they are, a longer one in lines of charsPerLine.
    auto p = text.getCharPointer();
    for (int i = 0; i < kept;) {
        const auto runStart = p;
        int run = 0;
        while (i < kept && !IsBreak(*p)) {
            ++p;
            ++i;
            ++run;
        }
        if (run > kMaxShownWordChars) {
            auto q = runStart;
            // A run of 150 at 60 per line becomes lines of 60, 60 and 30.
            for (int at = 0; at < run; at += charsPerLine) {
                if (at > 0) out << "\n";
                auto lineStart = q;
                for (int k = 0; k < charsPerLine && q != p; ++k) ++q;
                out.appendCharPointer(lineStart, q);
            }
        } else {
            out.appendCharPointer(runStart, p);
        }
        if (i < kept) {
            out << juce::String::charToString(*p);
            ++p;
            ++i;
        }
    }
    out << "\n\n[Shortened for display";
    if (shown.hiddenChars > 0)
        out << ": the first " << GroupedNumber(kept) << " of " << GroupedNumber(length) << " characters are shown";
    out << (shown.hiddenChars > 0 ? ", " : ": ") << "words longer than " << kMaxShownWordChars
        << " characters are broken into lines";
    out << ". The text cannot be edited here.]";
    shown.text = out;
    return shown;
}

int BrokenWordCharsPerLine(const juce::TextEditor& field) {
    const float em = std::max(1.0f, field.getFont().getHeight());
    int bar = 0;
    for (int i = 0; i < field.getNumChildComponents(); ++i)
        if (const auto* view = dynamic_cast<const juce::Viewport*>(field.getChildComponent(i)))
            bar = view->getScrollBarThickness();
    // The scroll bar's thickness comes off even while the bar is hidden, so its appearing cannot
    // make a broken line wrap again.
    const int width =
        field.getWidth() - field.getBorder().getLeftAndRight() - field.getLeftIndent() - kEditorRightRoom - bar;
    return std::max(1, static_cast<int>(std::floor(static_cast<float>(width) / em)));
}

void ShowPatchText(juce::TextEditor& field, const juce::String& text,
                   const std::function<juce::String(const juce::String&)>& asShown) {
    const ShownPatchText shown = ShownPatchText::Of(text, BrokenWordCharsPerLine(field));
    const juce::String shownText = asShown ? asShown(shown.text) : shown.text;
    // Set on every call, so a field that held a shortened text becomes editable again with a short
    // one.
    field.setReadOnly(shown.shortened);
    if (field.getText() != shownText) field.setText(shownText, false);
}

}  // namespace QuorvelanderGUI
