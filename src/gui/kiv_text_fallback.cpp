#include "gui/kiv_text_fallback.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "gui/kiv_font_factory.h"
#include "platform/kiv_library_unload.h"

namespace kiv {
namespace {

using Range = std::pair<uint32_t, uint32_t>;   // first and last code point

bool InRanges(uint32_t c, std::initializer_list<Range> ranges) {
    for (const Range& r : ranges)
        if (c >= r.first && c <= r.second) return true;
    return false;
}

// Marks that sit on the letter before them (and the joiners and selectors that belong to it):
// a reversed line keeps them after their letter.
bool IsMark(uint32_t c) {
    return InRanges(c, {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
                        {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
                        {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711},
                        {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x08D3, 0x08FF}, {0x1AB0, 0x1AFF},
                        {0x1DC0, 0x1DFF}, {0x200D, 0x200D}, {0x20D0, 0x20FF}, {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F},
                        {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF}});
}

bool IsDigit(uint32_t c) { return InRanges(c, {{'0', '9'}, {0x0660, 0x0669}, {0x06F0, 0x06F9}}); }

// Letters written right to left: Hebrew, Arabic, Syriac, Thaana, N'Ko and their presentation
// forms, and the historic scripts of the supplementary planes.
bool IsRightToLeftLetter(uint32_t c) {
    if (c < 0x0590 || IsMark(c) || IsDigit(c) || c == 0xFEFF) return false;
    return InRanges(c, {{0x0590, 0x08FF}, {0xFB1D, 0xFDFF}, {0xFE70, 0xFEFE}, {0x10800, 0x10FFF}, {0x1E800, 0x1EFFF}});
}

// Letters written left to right (enough of them to tell a mixed line).
bool IsLeftToRightLetter(uint32_t c) {
    if (IsMark(c)) return false;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    if (c == 0xD7 || c == 0xF7) return false;
    return InRanges(c, {{0x00C0, 0x024F}, {0x0370, 0x03FF}, {0x0400, 0x052F}, {0x0531, 0x058F}, {0x0900, 0x0DFF},
                        {0x0E00, 0x0FFF}, {0x10A0, 0x10FF}, {0x1100, 0x11FF}, {0x1E00, 0x1FFF}, {0x3040, 0x30FF},
                        {0x3400, 0x9FFF}, {0xAC00, 0xD7AF}, {0xF900, 0xFAFF}, {0x20000, 0x3FFFF}});
}

juce::juce_wchar Mirrored(juce::juce_wchar c) {
    switch (c) {
        case '(': return ')';
        case ')': return '(';
        case '[': return ']';
        case ']': return '[';
        case '{': return '}';
        case '}': return '{';
        case '<': return '>';
        case '>': return '<';
        case 0xAB: return 0xBB;
        case 0xBB: return 0xAB;
        default: return c;
    }
}

// ---- Arabic letter forms -------------------------------------------------------------------

// A letter's presentation forms (isolated, final, initial, medial; 0 where it has none): a letter
// with initial and medial forms joins on both sides, one without joins only the letter before it.
struct LetterForms {
    uint32_t letter;
    uint32_t isolated, final, initial, medial;
};
constexpr LetterForms kArabicForms[] = {
    {0x0621, 0xFE80, 0, 0, 0},           {0x0622, 0xFE81, 0xFE82, 0, 0},      {0x0623, 0xFE83, 0xFE84, 0, 0},
    {0x0624, 0xFE85, 0xFE86, 0, 0},      {0x0625, 0xFE87, 0xFE88, 0, 0},      {0x0626, 0xFE89, 0xFE8A, 0xFE8B, 0xFE8C},
    {0x0627, 0xFE8D, 0xFE8E, 0, 0},      {0x0628, 0xFE8F, 0xFE90, 0xFE91, 0xFE92}, {0x0629, 0xFE93, 0xFE94, 0, 0},
    {0x062A, 0xFE95, 0xFE96, 0xFE97, 0xFE98}, {0x062B, 0xFE99, 0xFE9A, 0xFE9B, 0xFE9C},
    {0x062C, 0xFE9D, 0xFE9E, 0xFE9F, 0xFEA0}, {0x062D, 0xFEA1, 0xFEA2, 0xFEA3, 0xFEA4},
    {0x062E, 0xFEA5, 0xFEA6, 0xFEA7, 0xFEA8}, {0x062F, 0xFEA9, 0xFEAA, 0, 0},  {0x0630, 0xFEAB, 0xFEAC, 0, 0},
    {0x0631, 0xFEAD, 0xFEAE, 0, 0},      {0x0632, 0xFEAF, 0xFEB0, 0, 0},      {0x0633, 0xFEB1, 0xFEB2, 0xFEB3, 0xFEB4},
    {0x0634, 0xFEB5, 0xFEB6, 0xFEB7, 0xFEB8}, {0x0635, 0xFEB9, 0xFEBA, 0xFEBB, 0xFEBC},
    {0x0636, 0xFEBD, 0xFEBE, 0xFEBF, 0xFEC0}, {0x0637, 0xFEC1, 0xFEC2, 0xFEC3, 0xFEC4},
    {0x0638, 0xFEC5, 0xFEC6, 0xFEC7, 0xFEC8}, {0x0639, 0xFEC9, 0xFECA, 0xFECB, 0xFECC},
    {0x063A, 0xFECD, 0xFECE, 0xFECF, 0xFED0}, {0x0641, 0xFED1, 0xFED2, 0xFED3, 0xFED4},
    {0x0642, 0xFED5, 0xFED6, 0xFED7, 0xFED8}, {0x0643, 0xFED9, 0xFEDA, 0xFEDB, 0xFEDC},
    {0x0644, 0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0}, {0x0645, 0xFEE1, 0xFEE2, 0xFEE3, 0xFEE4},
    {0x0646, 0xFEE5, 0xFEE6, 0xFEE7, 0xFEE8}, {0x0647, 0xFEE9, 0xFEEA, 0xFEEB, 0xFEEC},
    {0x0648, 0xFEED, 0xFEEE, 0, 0},      {0x0649, 0xFEEF, 0xFEF0, 0, 0},      {0x064A, 0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4},
    {0x067E, 0xFB56, 0xFB57, 0xFB58, 0xFB59}, {0x0686, 0xFB7A, 0xFB7B, 0xFB7C, 0xFB7D},
    {0x0698, 0xFB8A, 0xFB8B, 0, 0},      {0x06A9, 0xFB8E, 0xFB8F, 0xFB90, 0xFB91}, {0x06AF, 0xFB92, 0xFB93, 0xFB94, 0xFB95},
    {0x06CC, 0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF},
};
// Lam followed by an alef: one ligature (isolated, final).
struct LamAlef {
    uint32_t alef, isolated, final;
};
constexpr LamAlef kLamAlef[] = {
    {0x0622, 0xFEF5, 0xFEF6}, {0x0623, 0xFEF7, 0xFEF8}, {0x0625, 0xFEF9, 0xFEFA}, {0x0627, 0xFEFB, 0xFEFC}};
constexpr uint32_t kLam = 0x0644;
constexpr uint32_t kTatweel = 0x0640;
constexpr uint32_t kZeroWidthJoiner = 0x200D;

const LetterForms* FormsOf(uint32_t c) {
    for (const LetterForms& f : kArabicForms)
        if (f.letter == c) return &f;
    return nullptr;
}
// Joins the letter after it (a letter with an initial form, the tatweel, a joiner).
bool JoinsNext(uint32_t c) {
    if (c == kTatweel || c == kZeroWidthJoiner) return true;
    const LetterForms* f = FormsOf(c);
    return f && f->initial != 0;
}
// Joins the letter before it (a letter with a final form, the tatweel, a joiner).
bool JoinsPrevious(uint32_t c) {
    if (c == kTatweel || c == kZeroWidthJoiner) return true;
    const LetterForms* f = FormsOf(c);
    return f && f->final != 0;
}

// The line with each Arabic letter in the form its neighbours give it (marks between letters do
// not break a join), lam and alef as their ligature.
std::vector<juce::juce_wchar> WithArabicForms(const std::vector<juce::juce_wchar>& line) {
    std::vector<juce::juce_wchar> out;
    out.reserve(line.size());
    const auto neighbour = [&](size_t from, int step) -> uint32_t {
        for (long k = long(from) + step; k >= 0 && k < long(line.size()); k += step)
            if (!IsMark(uint32_t(line[size_t(k)])) || uint32_t(line[size_t(k)]) == kZeroWidthJoiner)
                return uint32_t(line[size_t(k)]);
        return 0;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const uint32_t c = uint32_t(line[i]);
        const LetterForms* forms = FormsOf(c);
        if (!forms) {
            out.push_back(line[i]);
            continue;
        }
        const bool fromPrevious = JoinsNext(neighbour(i, -1));
        if (c == kLam && i + 1 < line.size()) {
            const LamAlef* ligature = nullptr;
            for (const LamAlef& l : kLamAlef)
                if (uint32_t(line[i + 1]) == l.alef) ligature = &l;
            if (ligature) {
                out.push_back(juce::juce_wchar(fromPrevious ? ligature->final : ligature->isolated));
                ++i;
                continue;
            }
        }
        const bool toNext = forms->initial != 0 && JoinsPrevious(neighbour(i, +1));
        const bool joinedBefore = fromPrevious && forms->final != 0;
        uint32_t shown = forms->isolated;
        if (joinedBefore && toNext) shown = forms->medial;
        else if (joinedBefore) shown = forms->final;
        else if (toNext) shown = forms->initial;
        out.push_back(juce::juce_wchar(shown));
    }
    return out;
}

// The units of line[begin, end) in reading order: a letter with its marks, a number with its
// separators between digits, or one other character.
std::vector<std::pair<size_t, size_t>> ReadingUnits(const std::vector<juce::juce_wchar>& line, size_t begin, size_t end) {
    std::vector<std::pair<size_t, size_t>> units;
    for (size_t i = begin; i < end;) {
        size_t next = i + 1;
        if (IsDigit(uint32_t(line[i]))) {
            while (next < end &&
                   (IsDigit(uint32_t(line[next])) ||
                    ((line[next] == '.' || line[next] == ',' || line[next] == ':') && next + 1 < end &&
                     IsDigit(uint32_t(line[next + 1])))))
                ++next;
        }
        while (next < end && IsMark(uint32_t(line[next]))) ++next;
        units.emplace_back(i, next);
        i = next;
    }
    return units;
}

// line[begin, end) shown last unit first, brackets turned round.
void AppendReversed(const std::vector<juce::juce_wchar>& line, size_t begin, size_t end, juce::String& out) {
    const std::vector<std::pair<size_t, size_t>> units = ReadingUnits(line, begin, end);
    for (auto unit = units.rbegin(); unit != units.rend(); ++unit)
        for (size_t k = unit->first; k < unit->second; ++k) out += Mirrored(line[k]);
}

// One line (no line break in it) in the order it is seen. A line without left-to-right letters
// is reversed whole. In a line that has them, each stretch from a right-to-left letter to the
// last right-to-left letter, mark or number before the next left-to-right letter is reversed in
// its place: "Saved <name>." keeps its order around a Hebrew name that reads right to left.
void AppendLineInDisplayOrder(const std::vector<juce::juce_wchar>& logical, juce::String& out) {
    const std::vector<juce::juce_wchar> line = WithArabicForms(logical);
    bool leftToRight = false, rightToLeft = false;
    for (juce::juce_wchar c : line) {
        leftToRight = leftToRight || IsLeftToRightLetter(uint32_t(c));
        rightToLeft = rightToLeft || IsRightToLeftLetter(uint32_t(c));
    }
    if (!rightToLeft) {
        for (juce::juce_wchar c : line) out += c;
        return;
    }
    if (!leftToRight) {
        AppendReversed(line, 0, line.size(), out);
        return;
    }
    for (size_t i = 0; i < line.size();) {
        if (!IsRightToLeftLetter(uint32_t(line[i]))) {
            out += line[i++];
            continue;
        }
        size_t last = i;
        for (size_t k = i + 1; k < line.size() && !IsLeftToRightLetter(uint32_t(line[k])); ++k)
            if (IsRightToLeftLetter(uint32_t(line[k])) || IsMark(uint32_t(line[k])) || IsDigit(uint32_t(line[k]))) last = k;
        AppendReversed(line, i, last + 1, out);
        i = last + 1;
    }
}

// ---- system fonts --------------------------------------------------------------------------

// Fallback typefaces are numbered from 1 in glyph numbers above this shift (the bundled font's
// glyph numbers are its characters, all below it).
constexpr int kFaceShift = 21;
constexpr int kGlyphMask = (1 << kFaceShift) - 1;
constexpr int kMaxFallbackFaces = 500;   // keeps every encoded glyph number positive
// The glyph number of a character drawn as nothing.
constexpr int kNoGlyph = 0x7FFFFFFF;
// Characters never looked for in system fonts: controls draw as the bundled font has them.
constexpr uint32_t kFirstLookedUpCharacter = 0x20;

struct SystemFonts {
    std::mutex lock;   // guards everything here
    FcConfig* config = nullptr;
    bool configTried = false;
    std::map<uint32_t, std::string> fileOf;        // character -> file ("" when none has it)
    std::map<std::string, int> faceOf;             // file -> face number (0: unusable)
    std::vector<juce::Typeface::Ptr> faces;        // face number n at n - 1
    // The files chosen so far with the characters they have, asked first: a text in one script
    // costs one search of the system's fonts, not one per character.
    std::vector<std::pair<std::string, FcCharSet*>> chosen;
    ~SystemFonts() {
        for (auto& [file, characters] : chosen) FcCharSetDestroy(characters);
        if (config) FcConfigDestroy(config);
    }
};

SystemFonts& Fonts() {
    // Left alone at the process's exit, where the message thread may still draw.
    static FreedWithLibrary<SystemFonts> fonts(new SystemFonts());
    return *fonts;
}

// Fontconfig's answer under the lock: a configuration of this library's own (the host's is left
// as it is), built at the first look.
std::string LookUpFileLocked(SystemFonts& fonts, uint32_t c) {
    if (!fonts.configTried) {
        fonts.configTried = true;
        fonts.config = FcInitLoadConfigAndFonts();
        if (!fonts.config) std::fputs("Text: fontconfig found no system fonts; missing characters show as boxes\n", stderr);
    }
    if (!fonts.config) return {};
    for (const auto& [file, characters] : fonts.chosen)
        if (FcCharSetHasChar(characters, c)) return file;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    if (!pattern || !wanted) {
        if (pattern) FcPatternDestroy(pattern);
        if (wanted) FcCharSetDestroy(wanted);
        return {};
    }
    FcCharSetAddChar(wanted, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(fonts.config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(fonts.config, pattern, FcFalse, nullptr, &result);
    std::string file;
    for (int i = 0; sorted && i < sorted->nfont && file.empty(); ++i) {
        FcPattern* font = sorted->fonts[i];
        FcCharSet* has = nullptr;
        FcChar8* path = nullptr;
        int index = 0;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, c)) continue;
        if (FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch || !path) continue;
        // The typeface is made from the file's first face only.
        if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch && index != 0) continue;
        file = reinterpret_cast<const char*>(path);
        if (FcCharSet* copy = FcCharSetCopy(has)) fonts.chosen.emplace_back(file, copy);
    }
    if (sorted) FcFontSetDestroy(sorted);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return file;
}

// The face number of the system typeface that draws the character; 0 when none does.
int FallbackFaceFor(uint32_t c) {
    if (c < kFirstLookedUpCharacter) return 0;
    SystemFonts& fonts = Fonts();
    std::lock_guard<std::mutex> hold(fonts.lock);
    auto known = fonts.fileOf.find(c);
    if (known == fonts.fileOf.end()) known = fonts.fileOf.emplace(c, LookUpFileLocked(fonts, c)).first;
    const std::string& file = known->second;
    if (file.empty()) return 0;
    const auto face = fonts.faceOf.find(file);
    if (face != fonts.faceOf.end()) return face->second;
    int number = 0;
    if (int(fonts.faces.size()) < kMaxFallbackFaces) {
        std::string problem;
        // The file goes through the same checks as a bundled one, and is not wrapped again.
        if (juce::Typeface::Ptr typeface = LoadTypefaceFromFile(juce::File(juce::String::fromUTF8(file.c_str())), &problem,
                                                                false)) {
            fonts.faces.push_back(typeface);
            number = int(fonts.faces.size());
        } else {
            std::fprintf(stderr, "Text: the system font %s cannot serve: %s\n", file.c_str(), problem.c_str());
        }
    }
    fonts.faceOf.emplace(file, number);
    return number;
}

juce::Typeface::Ptr FallbackFace(int number) {
    SystemFonts& fonts = Fonts();
    std::lock_guard<std::mutex> hold(fonts.lock);
    return number >= 1 && number <= int(fonts.faces.size()) ? fonts.faces[size_t(number - 1)] : nullptr;
}

// The characters the font data maps, sorted.
std::vector<uint32_t> MappedCharacters(const void* data, size_t size) {
    std::vector<uint32_t> mapped;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return mapped;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, static_cast<const FT_Byte*>(data), FT_Long(size), 0, &face) == 0) {
        if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
            FT_UInt glyph = 0;
            for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0; c = FT_Get_Next_Char(face, c, &glyph))
                mapped.push_back(uint32_t(c));
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    std::sort(mapped.begin(), mapped.end());
    return mapped;
}

// The bundled typeface with system fonts behind it. Glyph numbers: the bundled typeface's own
// for its characters, face << kFaceShift | glyph for a system face's, kNoGlyph for nothing.
class FallbackTypeface : public juce::Typeface {
public:
    FallbackTypeface(juce::Typeface::Ptr bundled, std::vector<uint32_t> mapped)
        : Typeface(bundled->getName(), bundled->getStyle()), bundled_(std::move(bundled)), mapped_(std::move(mapped)) {}

    float getAscent() const override { return bundled_->getAscent(); }
    float getDescent() const override { return bundled_->getDescent(); }
    float getHeightToPointsFactor() const override { return bundled_->getHeightToPointsFactor(); }
    bool isHinted() const override { return bundled_->isHinted(); }

    float getStringWidth(const juce::String& text) override {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        getGlyphPositions(text, glyphs, offsets);
        return offsets.isEmpty() ? 0.0f : offsets.getLast();
    }

    void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& offsets) override {
        // Most texts are the bundled font's alone: they are measured as before, without copies.
        bool bundledOnly = true;
        for (auto t = text.getCharPointer(); !t.isEmpty() && bundledOnly;) {
            const juce::juce_wchar c = t.getAndAdvance();
            bundledOnly = !IsDefaultIgnorable(c) && Mapped(c);
        }
        if (bundledOnly) {
            bundled_->getGlyphPositions(text, glyphs, offsets);
            return;
        }
        std::vector<juce::juce_wchar> chars;
        for (auto t = text.getCharPointer(); !t.isEmpty();) chars.push_back(t.getAndAdvance());
        offsets.add(0.0f);
        float x = 0.0f;
        // Runs of characters drawn by one face, measured together (the bundled font's kerning).
        for (size_t i = 0; i < chars.size();) {
            if (IsDefaultIgnorable(chars[i])) {
                glyphs.add(kNoGlyph);
                offsets.add(x);
                ++i;
                continue;
            }
            const int face = FaceFor(chars[i]);
            size_t end = i + 1;
            while (end < chars.size() && !IsDefaultIgnorable(chars[end]) && FaceFor(chars[end]) == face) ++end;
            juce::Typeface::Ptr typeface = face == 0 ? bundled_ : FallbackFace(face);
            juce::String run;
            for (size_t k = i; k < end; ++k) run += chars[k];
            juce::Array<int> runGlyphs;
            juce::Array<float> runOffsets;
            if (typeface) typeface->getGlyphPositions(run, runGlyphs, runOffsets);
            for (size_t k = 0; k < end - i; ++k) {
                const int glyph = int(k) < runGlyphs.size() ? runGlyphs[int(k)] : kNoGlyph;
                const bool known = glyph != kNoGlyph && (face == 0 || (glyph & ~kGlyphMask) == 0);
                glyphs.add(!known ? kNoGlyph : face == 0 ? glyph : (face << kFaceShift) | glyph);
                offsets.add(x + (int(k) + 1 < runOffsets.size() ? runOffsets[int(k) + 1] : runOffsets.isEmpty() ? 0.0f : runOffsets.getLast()));
            }
            x = offsets.getLast();
            i = end;
        }
    }

    bool getOutlineForGlyph(int glyph, juce::Path& path) override {
        if (glyph == kNoGlyph) return false;
        juce::Typeface::Ptr typeface = TypefaceOf(glyph);
        return typeface && typeface->getOutlineForGlyph(glyph & kGlyphMask, path);
    }

    juce::EdgeTable* getEdgeTableForGlyph(int glyph, const juce::AffineTransform& transform, float fontHeight) override {
        if (glyph == kNoGlyph) return nullptr;
        juce::Typeface::Ptr typeface = TypefaceOf(glyph);
        return typeface ? typeface->getEdgeTableForGlyph(glyph & kGlyphMask, transform, fontHeight) : nullptr;
    }

private:
    bool Mapped(juce::juce_wchar c) const {
        return uint32_t(c) < kFirstLookedUpCharacter || std::binary_search(mapped_.begin(), mapped_.end(), uint32_t(c));
    }
    int FaceFor(juce::juce_wchar c) const { return Mapped(c) ? 0 : FallbackFaceFor(uint32_t(c)); }
    juce::Typeface::Ptr TypefaceOf(int glyph) const {
        const int face = glyph >> kFaceShift;
        return face == 0 ? bundled_ : FallbackFace(face);
    }

    juce::Typeface::Ptr bundled_;
    const std::vector<uint32_t> mapped_;
};

}  // namespace

bool IsDefaultIgnorable(juce::juce_wchar c) {
    return uint32_t(c) >= 0x00AD && InRanges(uint32_t(c), {{0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160},
                                  {0x17B4, 0x17B5}, {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E},
                                  {0x2060, 0x206F}, {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF},
                                  {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
                                  {0xE0000, 0xE0FFF}});
}

juce::String DisplayOrder(const juce::String& text) {
    // Right-to-left letters start at U+0590, whose UTF-8 lead bytes are 0xD6 and above: most texts
    // are told by their bytes alone.
    bool anyRightToLeft = false;
    for (const char* b = text.toRawUTF8(); *b != 0 && !anyRightToLeft; ++b) anyRightToLeft = uint8_t(*b) >= 0xD6;
    if (anyRightToLeft) {
        anyRightToLeft = false;
        for (auto t = text.getCharPointer(); !t.isEmpty() && !anyRightToLeft;)
            anyRightToLeft = IsRightToLeftLetter(uint32_t(t.getAndAdvance()));
    }
    if (!anyRightToLeft) return text;
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8());
    std::vector<juce::juce_wchar> line;
    for (auto t = text.getCharPointer();;) {
        const juce::juce_wchar c = t.getAndAdvance();
        if (c == 0 || c == '\n' || c == '\r') {
            AppendLineInDisplayOrder(line, out);
            line.clear();
            if (c == 0) break;
            out += c;
            continue;
        }
        line.push_back(c);
    }
    return out;
}

std::string SystemFontFileFor(juce::juce_wchar c) {
    SystemFonts& fonts = Fonts();
    std::lock_guard<std::mutex> hold(fonts.lock);
    const auto known = fonts.fileOf.find(uint32_t(c));
    if (known != fonts.fileOf.end()) return known->second;
    return fonts.fileOf.emplace(uint32_t(c), LookUpFileLocked(fonts, uint32_t(c))).first->second;
}

juce::Typeface::Ptr WithSystemFallback(juce::Typeface::Ptr bundled, const void* fontData, size_t size) {
    if (!bundled) return bundled;
    return new FallbackTypeface(bundled, MappedCharacters(fontData, size));
}

}  // namespace kiv
