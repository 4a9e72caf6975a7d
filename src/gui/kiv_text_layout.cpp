/*
 * Places shaped text into glyph arrangements, as one line or wrapped and justified, and rewrites
 * right-to-left text so that an editor shows its words in visual order. AddShapedLine,
 * AddWrappedText and WordsInReadingOrder first pass the font through ShapingFont; if the result
 * still has no shaping face, they fall back to the framework's layout or hand the text back
 * unchanged. BreakIntoLines serves both wrapping and reordering, so the same font, text and
 * positive width break at the same places. No state is kept between calls, and glyphs are appended
 * to the caller's arrangement.
 */
#include "gui/kiv_text_layout.h"

#include <fribidi.h>

#include <memory>
#include <utility>
#include <vector>

#include "gui/kiv_text_fallback.h"

namespace kiv {
namespace {

// Draws nothing; makes the editor lay a word of both directions out from the left.
constexpr juce::juce_wchar kLeftToRightMark = 0x200E;

bool IsSpace(char32_t c) { return juce::CharacterFunctions::isWhitespace(juce::juce_wchar(c)); }

// Copies the half-open range [begin, end) by code point. The preallocation counts one byte per
// character, so it is only a hint and other scripts make the string grow.
juce::String FromUtf32(const std::u32string& text, size_t begin, size_t end) {
    juce::String out;
    out.preallocateBytes(end - begin);
    for (size_t i = begin; i < end; ++i) out += juce::juce_wchar(text[i]);
    return out;
}

// Adds a shaped line: each glyph keeps the character it stands for, so that spaces are known.
void AddLine(juce::GlyphArrangement& glyphs, const juce::Font& font, const ShapedLine& line, const juce::String& text,
             float x, float baseline) {
    // Shaped positions and advances are fractions of the font height: with height 20 and
    // horizontal scale 0.5, an advance of 0.6 becomes 6. Extra kerning uses the same unit and
    // accumulates, moving glyph i by i times its value.
    const float scale = font.getHeight() * font.getHorizontalScale();
    const float kerning = font.getExtraKerningFactor();
    for (size_t i = 0; i < line.glyphs.size(); ++i) {
        const ShapedGlyph& g = line.glyphs[i];
        // A cluster past the end of the text has no character to name, so its glyph is recorded as
        // a space.
        const juce::juce_wchar c = g.cluster < text.length() ? text[g.cluster] : juce::juce_wchar(' ');
        const float left = (g.x + float(i) * kerning) * scale;
        glyphs.addGlyph(juce::PositionedGlyph(font, c, g.glyph, x + left, baseline, g.advance * scale,
                                              juce::CharacterFunctions::isWhitespace(c)));
    }
}

}  // namespace

// Returns the font unchanged when it has no typeface, already has a shaping face, or has no system
// counterpart of the same name and style. Callers must therefore test ShapingFaceOf again on the
// result.
juce::Font ShapingFont(const juce::Font& font) {
    juce::Typeface::Ptr typeface = font.getTypefacePtr();
    if (!typeface || ShapingFaceOf(typeface.get())) return font;
    juce::Typeface::Ptr shaping = ShapingSystemTypeface(typeface->getName(), typeface->getStyle());
    if (!shaping) return font;
    juce::Font shaped(shaping);
    // A font built from a typeface alone starts with default metrics, so size, stretch, kerning
    // and underline are carried over by hand.
    shaped.setHeight(font.getHeight());
    shaped.setHorizontalScale(font.getHorizontalScale());
    shaped.setExtraKerningFactor(font.getExtraKerningFactor());
    shaped.setUnderline(font.isUnderlined());
    return shaped;
}

// Returns the width of the added line, so that a caller can place something after it.
float AddShapedLine(juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& line, float x,
                    float baseline, TextDirection direction) {
    const juce::Font shaping = ShapingFont(font);
    juce::Typeface::Ptr typeface = shaping.getTypefacePtr();
    if (!typeface || !ShapingFaceOf(typeface.get())) {
        // The arrangement may already hold other text; measuring from this index leaves the
        // earlier glyphs out of the returned width.
        const int before = glyphs.getNumGlyphs();
        glyphs.addLineOfText(font, line, x, baseline);
        return glyphs.getBoundingBox(before, -1, true).getWidth();
    }
    const ShapedLine shaped = ShapeWith(*typeface, line, direction);
    AddLine(glyphs, shaping, shaped, line, x, baseline);
    return shaped.width * shaping.getHeight() * shaping.getHorizontalScale();
}

namespace {

// The paragraphs of a text (split at CR, LF and CR LF), each with its lines: [begin, end) of the
// paragraph's characters, broken between words where the shaped width would pass `width`.
struct Paragraph {
    std::u32string text;
    TextDirection direction = TextDirection::kLeftToRight;
    // Offsets count code points in `text`. The ranges join without gaps, so trailing spaces stay
    // in their line until DrawnEnd trims them.
    std::vector<std::pair<size_t, size_t>> lines;
};

// Shapes each paragraph once as a whole to get character widths, then fills lines greedily from
// them. There is always at least one paragraph with one line: empty text gives the range [0, 0),
// and a final line break gives an empty last paragraph.
std::vector<Paragraph> BreakIntoLines(const juce::Typeface& typeface, float scale, const juce::String& text, float width) {
    std::u32string all;
    for (auto t = text.getCharPointer(); !t.isEmpty();) all.push_back(char32_t(t.getAndAdvance()));
    std::vector<Paragraph> paragraphs;
    size_t start = 0;
    while (true) {
        size_t end = start;
        while (end < all.size() && all[end] != '\n' && all[end] != '\r') ++end;
        Paragraph p;
        p.text = all.substr(start, end - start);
        p.direction = ParagraphDirection(p.text);
        // Each character's share of the paragraph's shaped width (a cluster's to its first one).
        const ShapedLine whole = ShapeWith(typeface, FromUtf32(p.text, 0, p.text.size()), p.direction);
        std::vector<float> advance(p.text.size() + 1, 0.0f);
        for (const ShapedGlyph& g : whole.glyphs)
            if (g.cluster >= 0 && size_t(g.cluster) < p.text.size()) advance[size_t(g.cluster)] += g.advance * scale;
        size_t lineStart = 0;
        while (true) {
            float used = 0.0f;
            // lastBreak is the position just after the latest space of this line; 0 means none was
            // seen yet.
            size_t i = lineStart, lastBreak = 0;
            bool broke = false;
            for (; i < p.text.size(); ++i) {
                // Spaces add to the used width but never trigger a break, so they may hang over
                // the edge. With advances of 10 and width 35, "ab cd" reaches 30 after the space,
                // 'c' would make 40, and the lines are [0, 3) and [3, 5).
                if (IsSpace(p.text[i])) {
                    lastBreak = i + 1;
                } else if (used + advance[i] > width + 0.0001f && i > lineStart) {
                    // The small tolerance keeps rounding from breaking a line that fits exactly.
                    // Requiring i > lineStart puts at least one character on each line, without
                    // which a very narrow width would loop forever.
                    broke = true;
                    break;
                }
                used += advance[i];
            }
            if (!broke) {
                p.lines.emplace_back(lineStart, p.text.size());
                break;
            }
            // A word wider than the line has no space to break at and is cut before the character
            // that did not fit.
            const size_t next = lastBreak > lineStart ? lastBreak : i;
            p.lines.emplace_back(lineStart, next);
            lineStart = next;
        }
        paragraphs.push_back(std::move(p));
        if (end >= all.size()) break;
        // CR LF is skipped as one break; otherwise it would produce an extra empty paragraph.
        start = end + ((all[end] == '\r' && end + 1 < all.size() && all[end + 1] == '\n') ? 2 : 1);
    }
    return paragraphs;
}

// The line's end without its trailing spaces, which take no room in its placement.
size_t DrawnEnd(const std::u32string& text, size_t begin, size_t end) {
    while (end > begin && IsSpace(text[end - 1])) --end;
    // A line of spaces only comes back as empty, with end equal to begin.
    return end;
}

}  // namespace

void AddWrappedText(juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text, float x,
                    float firstBaseline, float width, juce::Justification justification, float lineStep) {
    const juce::Font shaping = ShapingFont(font);
    juce::Typeface::Ptr typeface = shaping.getTypefacePtr();
    if (!typeface || !ShapingFaceOf(typeface.get())) {
        // The framework adds the font height to its leading itself, so only the rest of the step
        // is passed: a step of 20 at height 16 gives 4.
        glyphs.addJustifiedText(font, text, x, firstBaseline, width, justification, lineStep - font.getHeight());
        return;
    }
    const float scale = shaping.getHeight() * shaping.getHorizontalScale();
    float baseline = firstBaseline;
    for (const Paragraph& p : BreakIntoLines(*typeface, scale, text, width)) {
        for (const auto& [begin, end] : p.lines) {
            const juce::String lineText = FromUtf32(p.text, begin, DrawnEnd(p.text, begin, end));
            // Each line is shaped again on its own, but in the paragraph's direction, so a line
            // holding only left-to-right words still follows its paragraph.
            const ShapedLine line = ShapeWith(*typeface, lineText, p.direction);
            const float lineWidth = line.width * scale;
            float offset = 0.0f;
            // For width 100 and a line of 60, centred text starts at 20 and right-justified text
            // at 40; other flags leave it at x.
            if (justification.testFlags(juce::Justification::horizontallyCentred)) offset = (width - lineWidth) / 2;
            else if (justification.testFlags(juce::Justification::right)) offset = width - lineWidth;
            AddLine(glyphs, shaping, line, lineText, x + offset, baseline);
            // Empty lines advance the baseline too, which keeps blank lines visible.
            baseline += lineStep;
        }
    }
}

// Looks for right-to-left letters and the controls that open a right-to-left run, stopping at the
// first one.
bool HasRightToLeft(const juce::String& text) {
    for (auto t = text.getCharPointer(); !t.isEmpty();) {
        const FriBidiCharType type = fribidi_get_bidi_type(FriBidiChar(t.getAndAdvance()));
        if (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL || type == FRIBIDI_TYPE_RLE || type == FRIBIDI_TYPE_RLO ||
            type == FRIBIDI_TYPE_RLI)
            return true;
    }
    return false;
}

juce::String WordsInReadingOrder(const juce::Font& font, const juce::String& text, float width) {
    // Left-to-right text is shown by the editor as it is, and wrapped by it.
    if (!HasRightToLeft(text)) return text;
    const juce::Font shaping = ShapingFont(font);
    juce::Typeface::Ptr typeface = shaping.getTypefacePtr();
    if (!typeface || !ShapingFaceOf(typeface.get())) return text;
    const float scale = shaping.getHeight() * shaping.getHorizontalScale();
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8() + 16);
    bool firstLine = true;
    // Without a positive width the limit is so large that only the text's own line breaks split
    // it.
    for (const Paragraph& p : BreakIntoLines(*typeface, scale, text, width > 0.0f ? width : 1.0e9f)) {
        for (const auto& [begin, end] : p.lines) {
            // Wrapped lines and paragraphs are both joined by a plain newline, written before the
            // empty-line check so that blank lines survive.
            if (!firstLine) out << "\n";
            firstLine = false;
            const size_t drawnEnd = DrawnEnd(p.text, begin, end);
            const auto n = FriBidiStrIndex(drawnEnd - begin);
            if (n == 0) continue;
            const auto* chars = reinterpret_cast<const FriBidiChar*>(p.text.data() + begin);
            std::vector<FriBidiCharType> types(static_cast<size_t>(n));
            std::vector<FriBidiBracketType> brackets(static_cast<size_t>(n));
            std::vector<FriBidiLevel> levels(static_cast<size_t>(n), 0);
            std::vector<FriBidiStrIndex> order(static_cast<size_t>(n));
            // The map starts as the identity; fribidi_reorder_line permutes it, after which
            // order[v] is the logical index of the character seen at position v.
            for (FriBidiStrIndex i = 0; i < n; ++i) order[size_t(i)] = i;
            fribidi_get_bidi_types(chars, n, types.data());
            fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
            FriBidiParType base = p.direction == TextDirection::kRightToLeft ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
            if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()) == 0 ||
                fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), n, 0, base, levels.data(), nullptr,
                                     order.data()) == 0) {
                // Both calls return 0 on failure; the line then goes out in its logical order.
                out << FromUtf32(p.text, begin, drawnEnd);
                continue;
            }
            // The characters in visual order, word by word. In a word, each stretch of one
            // direction stands where it is seen, a right-to-left one in the order it is read
            // (the editor's word layout turns it round again); a word of both directions starts
            // with a left-to-right mark, so that the editor lays it out from the left too.
            for (FriBidiStrIndex i = 0; i < n;) {
                FriBidiStrIndex j = i;
                while (j < n && !IsSpace(chars[order[size_t(j)]])) ++j;
                // Levels stay in logical order, hence the lookup through the map. Odd levels are
                // right-to-left.
                const auto rightToLeft = [&](FriBidiStrIndex v) { return (levels[size_t(order[size_t(v)])] & 1) != 0; };
                bool mixed = false;
                for (FriBidiStrIndex k = i + 1; k < j; ++k) mixed = mixed || rightToLeft(k) != rightToLeft(i);
                if (mixed) out << juce::juce_wchar(kLeftToRightMark);
                for (FriBidiStrIndex k = i; k < j;) {
                    FriBidiStrIndex e = k;
                    while (e < j && rightToLeft(e) == rightToLeft(k)) ++e;
                    // With capitals as right-to-left letters, "AB CD" has the visual order 4, 3,
                    // 2, 1, 0. Reading each stretch backwards gives 3, 4 and then 0, 1, so the
                    // output is "CD AB": words swapped, letters in reading order.
                    for (FriBidiStrIndex m = 0; m < e - k; ++m)
                        out << juce::juce_wchar(chars[order[size_t(rightToLeft(k) ? e - 1 - m : k + m)]]);
                    k = e;
                }
                // Consuming the spaces here also moves past a leading space, where the word is
                // empty and i would otherwise stand still.
                for (; j < n && IsSpace(chars[order[size_t(j)]]); ++j) out << juce::juce_wchar(chars[order[size_t(j)]]);
                i = j;
            }
        }
    }
    return out;
}

}  // namespace kiv
