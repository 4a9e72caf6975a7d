#include "gui/kiv_text_shaping.h"

#include <fribidi.h>

#include <algorithm>
#include <memory>

#include "gui/kiv_font_face.h"
#include "gui/kiv_harfbuzz.h"

namespace kiv {
namespace {

// Characters below this are controls: no glyph, no room.
constexpr uint32_t kFirstDrawnCharacter = 0x20;

using Range = std::pair<uint32_t, uint32_t>;   // first and last code point

bool InRanges(uint32_t c, std::initializer_list<Range> ranges) {
    for (const Range& r : ranges)
        if (c >= r.first && c <= r.second) return true;
    return false;
}

bool DrawsNothing(uint32_t c) { return c < kFirstDrawnCharacter || IsDefaultIgnorable(c); }

// A stretch of the line of one embedding level, face and script, and its glyphs once shaped.
struct Run {
    int start = 0, end = 0;
    FriBidiLevel level = 0;
    int face = 0;
    hb_script_t script = HB_SCRIPT_UNKNOWN;
    std::vector<ShapedGlyph> glyphs;   // x holds the glyph's offset from its pen position here
};

// Which face draws each character: the primary font when it has it, else a system font, one for
// each stretch of characters the primary font lacks when one has them all (a word's letters then
// join and match), else one for each character that has one, else the primary font's box. Marks,
// joiners and selectors stay with the letter before them when that face has them (or takes
// nothing from them).
std::vector<int> FacesOf(const FontFace& primary, const std::u32string& text, const std::vector<FriBidiCharType>& types) {
    const size_t n = text.size();
    std::vector<int> faces(n, 0);
    std::vector<bool> lacking(n, false);
    for (size_t i = 0; i < n; ++i) lacking[i] = !DrawsNothing(uint32_t(text[i])) && !primary.Has(uint32_t(text[i]));
    for (size_t i = 0; i < n;) {
        if (!lacking[i]) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < n && (lacking[end] || DrawsNothing(uint32_t(text[end])))) ++end;
        std::u32string wanted;
        for (size_t k = i; k < end; ++k)
            if (lacking[k] && wanted.find(text[k]) == std::u32string::npos) wanted.push_back(text[k]);
        const int common = SystemFaceForAll(wanted);
        for (size_t k = i; k < end; ++k) faces[k] = common != 0 || !lacking[k] ? common : SystemFaceFor(uint32_t(text[k]));
        i = end;
    }
    int previous = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = uint32_t(text[i]);
        if (DrawsNothing(c)) {
            faces[i] = previous;
        } else if (types[i] == FRIBIDI_TYPE_NSM && previous != 0 && faces[i] != previous) {
            const std::shared_ptr<FontFace> face = SystemFace(previous);
            if (face && face->Has(c)) faces[i] = previous;
        }
        previous = faces[i];
    }
    return faces;
}

// Each character's script for shaping; characters common to scripts (spaces, digits, marks,
// punctuation) take the script of the letters before them, or after them at the line's start.
std::vector<hb_script_t> ScriptsOf(const HarfBuzzCalls& hb, const std::u32string& text) {
    std::vector<hb_script_t> scripts(text.size(), HB_SCRIPT_COMMON);
    hb_unicode_funcs_t* unicode = hb.hb_unicode_funcs_get_default();
    hb_script_t last = HB_SCRIPT_COMMON;
    for (size_t i = 0; i < text.size(); ++i) {
        const hb_script_t s = hb.hb_unicode_script(unicode, hb_codepoint_t(text[i]));
        if (s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN) last = s;
        scripts[i] = last;
    }
    const auto firstReal = std::find_if(scripts.begin(), scripts.end(), [](hb_script_t s) { return s != HB_SCRIPT_COMMON; });
    if (firstReal != scripts.end()) std::fill(scripts.begin(), firstReal, *firstReal);
    return scripts;
}

// The glyph for one character of `face`'s font, or nothing for what draws nothing.
ShapedGlyph Unshaped(const FontFace& face, float ratio, int faceNumber, uint32_t c, int cluster) {
    if (DrawsNothing(c)) return {kNoGlyph, 0.0f, 0.0f, cluster};
    const uint32_t glyph = face.NominalGlyph(c);
    return {EncodeGlyph(faceNumber, glyph, 0.0f), 0.0f, face.Advance(glyph) * ratio, cluster};
}

// One glyph per character from the character map, reversed in a right-to-left run: without the
// shaping library, or when it ran out of memory.
void ShapeRunUnshaped(const FontFace& face, float ratio, const std::u32string& text, Run& run) {
    run.glyphs.clear();
    for (int i = run.start; i < run.end; ++i)
        run.glyphs.push_back(Unshaped(face, ratio, run.face, uint32_t(text[size_t(i)]), i));
    if (run.level & 1) std::reverse(run.glyphs.begin(), run.glyphs.end());
}

// `face` draws the run beside `primary`: its sizes in the primary font's height.
void ShapeRun(const HarfBuzzCalls* hb, const FontFace& face, const FontFace& primary, const std::u32string& text, Run& run) {
    const float scale = face.ScaleBeside(primary);
    const float ratio = scale / face.Scale();
    if (!hb || !face.Shaper()) return ShapeRunUnshaped(face, ratio, text, run);
    hb_buffer_t* buffer = hb->hb_buffer_create();
    // The whole line goes in as context, so that letters join across a change of font.
    hb->hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()), int(text.size()), unsigned(run.start),
                            run.end - run.start);
    hb->hb_buffer_set_direction(buffer, (run.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb->hb_buffer_set_script(buffer, run.script);
    hb->hb_buffer_guess_segment_properties(buffer);
    hb->hb_shape(face.Shaper(), buffer, nullptr, 0);
    if (!hb->hb_buffer_allocation_successful(buffer)) {
        hb->hb_buffer_destroy(buffer);
        return ShapeRunUnshaped(face, ratio, text, run);
    }
    unsigned count = 0, positionCount = 0;
    const hb_glyph_info_t* infos = hb->hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb->hb_buffer_get_glyph_positions(buffer, &positionCount);
    run.glyphs.clear();
    run.glyphs.reserve(count);
    for (unsigned k = 0; k < count && k < positionCount; ++k) {
        const int cluster = int(infos[k].cluster);
        const uint32_t c = cluster >= 0 && cluster < int(text.size()) ? uint32_t(text[size_t(cluster)]) : 0;
        if (DrawsNothing(c)) {
            run.glyphs.push_back({kNoGlyph, 0.0f, 0.0f, cluster});
            continue;
        }
        const uint32_t glyph = infos[k].codepoint;
        float advance = float(positions[k].x_advance) * scale;
        if (glyph == 0) advance = std::max(advance, face.Advance(0) * ratio);   // the box takes room
        const float dy = -float(positions[k].y_offset) * scale;
        run.glyphs.push_back({EncodeGlyph(run.face, glyph, dy), float(positions[k].x_offset) * scale, advance, cluster});
    }
    hb->hb_buffer_destroy(buffer);
}

// Rule L2 of the bidirectional algorithm on whole runs: from the highest level down to the
// lowest odd one, each stretch of runs at that level or above turns round.
void ToVisualOrder(std::vector<Run>& runs) {
    FriBidiLevel highest = 0, lowestOdd = FRIBIDI_BIDI_MAX_RESOLVED_LEVELS;
    for (const Run& r : runs) {
        highest = std::max(highest, r.level);
        if (r.level & 1) lowestOdd = std::min(lowestOdd, r.level);
    }
    for (int level = highest; level >= int(lowestOdd) && level > 0; --level) {
        for (size_t i = 0; i < runs.size();) {
            if (runs[i].level < level) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < runs.size() && runs[end].level >= level) ++end;
            std::reverse(runs.begin() + long(i), runs.begin() + long(end));
            i = end;
        }
    }
}

}  // namespace

bool IsDefaultIgnorable(uint32_t c) {
    return c >= 0x00AD && InRanges(c, {{0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160},
                                       {0x17B4, 0x17B5}, {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E},
                                       {0x2060, 0x206F}, {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF},
                                       {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
                                       {0xE0000, 0xE0FFF}});
}

TextDirection ParagraphDirection(const std::u32string& text) {
    if (text.empty()) return TextDirection::kLeftToRight;
    std::vector<FriBidiCharType> types(text.size());
    fribidi_get_bidi_types(reinterpret_cast<const FriBidiChar*>(text.data()), FriBidiStrIndex(text.size()), types.data());
    return FRIBIDI_IS_RTL(fribidi_get_par_direction(types.data(), FriBidiStrIndex(text.size())))
               ? TextDirection::kRightToLeft
               : TextDirection::kLeftToRight;
}

ShapedLine ShapeLine(const FontFace& primary, const std::u32string& text, TextDirection direction) {
    static_assert(sizeof(char32_t) == sizeof(FriBidiChar), "the text goes to the bidirectional algorithm as it is");
    ShapedLine line;
    const auto n = FriBidiStrIndex(text.size());
    if (n == 0) return line;
    const auto* chars = reinterpret_cast<const FriBidiChar*>(text.data());
    std::vector<FriBidiCharType> types(static_cast<size_t>(n));
    std::vector<FriBidiBracketType> brackets(static_cast<size_t>(n));
    std::vector<FriBidiLevel> levels(static_cast<size_t>(n), 0);
    fribidi_get_bidi_types(chars, n, types.data());
    fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
    FriBidiParType base = direction == TextDirection::kRightToLeft   ? FRIBIDI_PAR_RTL
                          : direction == TextDirection::kLeftToRight ? FRIBIDI_PAR_LTR
                                                                     : FRIBIDI_PAR_ON;
    // Out of memory: the line stays in the order it is kept, at the paragraph's level.
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()) == 0)
        std::fill(levels.begin(), levels.end(), FriBidiLevel(base == FRIBIDI_PAR_RTL ? 1 : 0));
    line.rightToLeft = FRIBIDI_IS_RTL(base);

    const HarfBuzzCalls* hb = HarfBuzz();
    const std::vector<int> faces = FacesOf(primary, text, types);
    const std::vector<hb_script_t> scripts = hb ? ScriptsOf(*hb, text) : std::vector<hb_script_t>(static_cast<size_t>(n), HB_SCRIPT_COMMON);
    std::vector<Run> runs;
    for (int i = 0; i < n;) {
        Run run;
        run.start = i;
        run.level = levels[size_t(i)];
        run.face = faces[size_t(i)];
        run.script = scripts[size_t(i)];
        while (i < n && levels[size_t(i)] == run.level && faces[size_t(i)] == run.face && scripts[size_t(i)] == run.script) ++i;
        run.end = i;
        runs.push_back(std::move(run));
    }
    for (Run& run : runs) {
        const std::shared_ptr<FontFace> system = run.face == 0 ? nullptr : SystemFace(run.face);
        if (run.face != 0 && !system) run.face = 0;
        ShapeRun(hb, system ? *system : primary, primary, text, run);
    }
    ToVisualOrder(runs);
    float pen = 0.0f;
    for (const Run& run : runs)
        for (const ShapedGlyph& g : run.glyphs) {
            line.glyphs.push_back({g.glyph, pen + g.x, g.advance, g.cluster});
            pen += g.advance;
        }
    line.width = pen;
    return line;
}

}  // namespace kiv
