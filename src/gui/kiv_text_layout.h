// Text laid out as glyphs the way the product draws it: lines broken in the order the text is
// read, then each line shaped and put in visual order (kiv_text_shaping.h). The framework's own
// wrapping breaks a line after its glyphs were placed, which for right-to-left writing would
// break at the wrong end.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include "gui/kiv_text_shaping.h"

namespace kiv {

/** The font's typeface as a shaping one: its own, or the shaping typeface of the system font
 *  that it was made from (kiv_text_fallback.h); the font's own typeface when neither exists. */
juce::Font ShapingFont(const juce::Font& font);

/** Adds one line (no line break in it) as drawn, its left end at x on `baseline`; returns its
 *  width. The paragraph's direction is its first strong letter's unless given. */
float AddShapedLine(juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& line, float x,
                    float baseline, TextDirection direction = TextDirection::kAuto);

/** Adds the text in lines: broken at its line breaks, and between words (within a word when it
 *  alone is too wide) where a line would be wider than `width`; each paragraph takes its
 *  direction from its first strong letter. Each line is placed within [x, x + width] by the
 *  horizontal part of `justification` (left, centred or right; trailing spaces take no room),
 *  the first on `firstBaseline` and each next one `lineStep` lower. */
void AddWrappedText(juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text, float x,
                    float firstBaseline, float width, juce::Justification justification, float lineStep);

/** True when the text holds a right-to-left letter or embedding. */
bool HasRightToLeft(const juce::String& text);

/** The text as a framework text editor, which places words left to right and lays each word out
 *  alone, shows it in reading order: broken into lines at `width` (none when 0) as above, each
 *  line's words in visual order, each word's characters in the order they are read. A text with
 *  no right-to-left letter comes back as it is. For an editor that shows a text but is not
 *  editing it. */
juce::String WordsInReadingOrder(const juce::Font& font, const juce::String& text, float width);

}  // namespace kiv
