// A line of text as it is seen: the Unicode bidirectional algorithm (FriBidi) puts its characters
// in visual order, the paragraph's direction taken from its first strong letter unless given;
// each run of one direction, script and font is shaped (HarfBuzz: joining, ligatures, marks,
// complex scripts) with the typeface's font, or with the system font that has its characters.
// A character no font has shows as a box; default-ignorable characters and controls show as
// nothing and take no room.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

class FontFace;

/** A paragraph's base direction. */
enum class TextDirection {
    kAuto,         ///< from the first strong letter (left to right when there is none)
    kLeftToRight,  ///< given
    kRightToLeft,  ///< given
};

/** One glyph of a shaped line, left to right as drawn. */
struct ShapedGlyph {
    int glyph = 0;        ///< glyph number as the typeface draws it (kiv_font_face.h encoding)
    float x = 0.0f;       ///< left of the glyph's origin from the line's start, in font heights
    float advance = 0.0f; ///< room it takes, in font heights
    int cluster = 0;      ///< index of the first character it stands for
};

/** A shaped line. */
struct ShapedLine {
    std::vector<ShapedGlyph> glyphs;  ///< left to right
    float width = 0.0f;               ///< in font heights
    bool rightToLeft = false;         ///< the paragraph's direction as resolved
};

/** The line (no line break in it) as drawn with `primary` and the system faces behind it. Any
 *  thread. */
ShapedLine ShapeLine(const FontFace& primary, const std::u32string& text, TextDirection direction = TextDirection::kAuto);

/** The direction of the paragraph's first strong letter (kLeftToRight when it has none). */
TextDirection ParagraphDirection(const std::u32string& text);

/** True for a character drawn as nothing: the default-ignorable code points (variation
 *  selectors, zero-width joiners and spaces, direction marks and embeddings, tags, ...). */
bool IsDefaultIgnorable(uint32_t c);

}  // namespace kiv
