// The typefaces the product draws with: each draws every text through the shaping path
// (kiv_text_shaping.h), so that a label, a list row, a menu item or a framework editor's word
// drawn with it comes in reading order and shaped, with system fonts for the characters its own
// font lacks and a box for what no font has. Every bundled typeface is made through
// LoadTypefaceFromFile (kiv_font_factory.h), which wraps it here; the system fonts the framework
// names (its default sans-serif in the file dialogs) are wrapped by the product's default look
// (kiv_text_look.h).
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <memory>
#include <string>

#include "gui/kiv_font_face.h"
#include "gui/kiv_text_shaping.h"

namespace kiv {

/** The typeface that draws with the font of these bytes (the same file as `bundled`, which gives
 *  the metrics) and system fonts behind it. Null when `bundled` is null. Any thread. */
juce::Typeface::Ptr WithSystemFallback(juce::Typeface::Ptr bundled, const void* fontData, size_t size);

/** The font face of a typeface made by WithSystemFallback; null for any other typeface. */
std::shared_ptr<FontFace> ShapingFaceOf(const juce::Typeface* typeface);

/** The shaping typeface of the system font file that the framework's typeface of that family
 *  and style comes from (fontconfig's match); null when none loads. Made once per family and
 *  style for the process. Any thread. */
juce::Typeface::Ptr ShapingSystemTypeface(const juce::String& family, const juce::String& style);

/** The line as the typeface draws it; the typeface must be a shaping one. */
ShapedLine ShapeWith(const juce::Typeface& typeface, const juce::String& line, TextDirection direction);

}  // namespace kiv
