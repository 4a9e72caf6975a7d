// Text in any script with the product's bundled fonts: a character a bundled font lacks is drawn
// with a system font that has it (found through fontconfig and opened through the same FreeType
// check as the bundled files), characters that have no look of their own (variation selectors,
// joiners, direction marks) draw as nothing, and right-to-left writing is shown in the order it
// is read (a whole line, or a stretch of a line that also has left-to-right letters).
// Every bundled typeface is made through LoadTypefaceFromFile (kiv_font_factory.h), which wraps it
// here, so every text the editor draws with one of them (draw lists, labels, text editors) gets
// the fallback.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <string>

namespace kiv {

/** The typeface drawn with `bundled` for the characters its font data (the same bytes) maps, and
 *  with system fonts for the rest. Any thread. */
juce::Typeface::Ptr WithSystemFallback(juce::Typeface::Ptr bundled, const void* fontData, size_t size);

/** True for a character that is drawn as nothing: the default-ignorable code points (variation
 *  selectors, zero-width joiners and spaces, direction marks and embeddings, tags, ...). */
bool IsDefaultIgnorable(juce::juce_wchar c);

/** The text as it is seen: Arabic letters take the forms that join them to their neighbours;
 *  each line that holds right-to-left letters and no left-to-right ones comes reversed (a letter
 *  keeps its marks, a number keeps its digit order, paired brackets turn round); in a line with
 *  letters of both directions, each right-to-left stretch is reversed in its place. */
juce::String DisplayOrder(const juce::String& text);

/** The file of the system font that would draw the character for a bundled font that lacks it;
 *  empty when no usable one has it. Any thread. */
std::string SystemFontFileFor(juce::juce_wchar c);

}  // namespace kiv
