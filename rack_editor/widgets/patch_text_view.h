// How a multi-line field shows a text that comes from a patch (a Patch Info description). A patch
// may hold a text of any length, and the framework's editor lays out and draws all of it on
// every change and paint; a word longer than a line it wraps again on every pass, at a cost that
// grows with the square of the word's length. So the field shows a text as it is only while it
// has at most kMaxShownChars characters and its words' squared lengths add up to at most
// kMaxWrapWork. Otherwise it shows the first kMaxShownChars characters with every word longer
// than kMaxShownWordChars broken into lines once, before the editor sees it, says so in the
// field and stays read-only, so that an edit can never store the shortened form. Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QuorvelanderGUI {

/// What a field shows of a patch's text.
struct ShownPatchText {
    /// Most characters of the text a field shows.
    static constexpr int kMaxShownChars = 16384;
    /// Most re-wrapping a text shown as it is may ask of the editor on each pass: the sum of its
    /// words' squared lengths (one word of 1,024 characters, or many shorter ones).
    static constexpr long long kMaxWrapWork = 1LL << 20;
    /// Longest word a shortened text shows unbroken.
    static constexpr int kMaxShownWordChars = 64;

    juce::String text;        ///< what the field shows
    bool shortened = false;   ///< true when `text` is not the patch's text
    int hiddenChars = 0;      ///< characters of the patch's text past what is shown

    /// The shown form of `text`: the text itself when it is within both limits; else its first
    /// kMaxShownChars characters with every word longer than kMaxShownWordChars broken into
    /// lines of `charsPerLine` characters (at least 1), and a closing note that says so.
    static ShownPatchText Of(const juce::String& text, int charsPerLine);
};

/// Characters of a broken word that surely fit on one line of the field: its text width over
/// the font's height (wider than almost every glyph), at least 1.
int BrokenWordCharsPerLine(const juce::TextEditor& field);

/// Shows the patch's text in a multi-line field: whole and editable within the limits, else its
/// shortened form, read-only; `asShown`, when given, turns the text the limits leave into the
/// form the field shows. A field already showing that form is left alone, caret and scrolling too.
void ShowPatchText(juce::TextEditor& field, const juce::String& text,
                   const std::function<juce::String(const juce::String&)>& asShown = nullptr);

}  // namespace QuorvelanderGUI
