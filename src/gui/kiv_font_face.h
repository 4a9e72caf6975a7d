// One font file's face as the text drawing uses it: the file's bytes, a FreeType face that gives
// the outline of any glyph by its number in the font, and a shaping font made from the same bytes
// (kiv_harfbuzz.h). The system fonts that draw what a product font lacks are faces too, numbered
// from 1 for the whole process.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The shaping library's font, as its header declares it (kiv_harfbuzz.h).
struct hb_font_t;

namespace kiv {

/** A font file's face. Any thread; outlines are loaded under the face's own lock. */
class FontFace {
public:
    /** The face of font data that passed ProblemWithFontData; null with the reason in *problem
     *  when FreeType cannot open it. */
    static std::shared_ptr<FontFace> FromBytes(std::string bytes, std::string* problem = nullptr);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    /** The font's glyph for the character by its character map; 0 when it has none. */
    uint32_t NominalGlyph(uint32_t c) const;
    /** True when the character map has the character. */
    bool Has(uint32_t c) const { return NominalGlyph(c) != 0; }
    /** True when the glyph is drawn by an outline (not only as a colour bitmap). */
    bool HasOutline(uint32_t glyph) const;
    /** The glyph's outline in units of the font height (baseline at y 0, y down), as the GUI
     *  framework's typefaces give theirs; glyph 0 of a font whose own is empty is a box. False
     *  when the glyph has no outline. */
    bool Outline(uint32_t glyph, juce::Path& path) const;
    /** The glyph's advance in units of the font height (a box's for glyph 0 without one). */
    float Advance(uint32_t glyph) const;
    /** Font units to units of the font height (1 / (ascender - descender)). */
    float Scale() const { return scale_; }
    /** The font's units per em. */
    float UnitsPerEm() const { return unitsPerEm_; }
    /** Font units of this face to units of `primary`'s height, its em as large as the primary's:
     *  letters of a system font stand as tall as the product font's beside them. */
    float ScaleBeside(const FontFace& primary) const { return primary.scale_ * primary.unitsPerEm_ / unitsPerEm_; }
    /** The shaping font of the same bytes; null without the shaping library. */
    hb_font_t* Shaper() const { return shaper_; }

private:
    FontFace() = default;

    std::string bytes_;
    mutable std::mutex lock_;   // guards the FreeType face
    void* library_ = nullptr;   // FT_Library
    void* face_ = nullptr;      // FT_Face
    float scale_ = 1.0f;
    float unitsPerEm_ = 1.0f;
    hb_font_t* shaper_ = nullptr;
};

/** The number of the system font face that has an outline for the character (1 and up); 0 when
 *  none has. Faces are found through fontconfig with a configuration of this library's own and
 *  kept for the process. Any thread. */
int SystemFaceFor(uint32_t c);
/** The number of a system face that has outlines for all the characters; 0 when none has. */
int SystemFaceForAll(const std::u32string& characters);
/** The system face of that number; null for 0 or an unknown number. Any thread. */
std::shared_ptr<FontFace> SystemFace(int number);
/** The file of the system font that would draw the character; empty when none has it. */
std::string SystemFontFileFor(uint32_t c);
/** The file of the system font fontconfig gives for a family and style; empty when none. */
std::string SystemFontFileForFamily(const std::string& family, bool bold, bool italic);
/** Loads the configuration the look-ups above use (fontconfig's files and its caches of the
 *  system's fonts), which the first look-up loads otherwise; kept for the process. Any thread. */
void LoadSystemFontConfiguration();

// ---- glyph numbers of a typeface that draws with several faces ------------------------------

/** A glyph number that draws nothing and takes no room. */
constexpr int kNoGlyph = 0x7FFFFFFF;

/** The glyph number of glyph `glyph` of face `face` (0: the typeface's own font, else a system
 *  face), moved down by `dy` font heights (a mark placed above or below its letter). */
int EncodeGlyph(int face, uint32_t glyph, float dy);

/** What a glyph number names. */
struct DecodedGlyph {
    int face = 0;          ///< 0: the typeface's own font, else a system face
    uint32_t glyph = 0;    ///< the glyph's number in that face's font
    float dy = 0.0f;       ///< downward shift in font heights
};
/** Decodes a number from EncodeGlyph; false for kNoGlyph or a number it never gave. */
bool DecodeGlyph(int number, DecodedGlyph* decoded);

}  // namespace kiv
