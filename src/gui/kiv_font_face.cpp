/*
 * Opens font bytes with FreeType and, when the shaping library is there, HarfBuzz, and gives glyph
 * outlines and advances in font heights. For characters a font lacks, it asks fontconfig for a
 * file, loads that file as a face and numbers it from 1. Glyph numbers then pack a face and a
 * glyph into one int, with a side table for shifted marks. The look-up state and that table sit in
 * one SystemFonts under its lock; helpers that take a SystemFonts& expect the caller to hold it.
 * Each face has a lock of its own, taken inside the other when a file is loaded, so code holding a
 * face's lock must not ask for system fonts.
 */
#include "gui/kiv_font_face.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "gui/kiv_font_data_check.h"
#include "gui/kiv_harfbuzz.h"
#include "platform/kiv_library_unload.h"
#include "platform/kiv_whole_file.h"

namespace kiv {
namespace {

// Outlines as stored: no scaling, hinting or embedded bitmaps.
constexpr FT_Int32 kOutlineLoadFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;
// The box drawn for a character no font has, where the font's own glyph 0 is empty: its width,
// height and stroke in font heights.
constexpr float kBoxAdvance = 0.5f;
constexpr float kBoxHeight = 0.62f;
constexpr float kBoxStroke = 0.05f;
constexpr float kBoxSideBearing = 0.06f;

// The header keeps the face as void*, so its includers need no FreeType headers.
FT_Face Face(void* face) { return static_cast<FT_Face>(face); }

// FreeType's outline into a path, scaled and with y turned down.
struct PathSink {
    juce::Path* path;
    float scale;
    float X(const FT_Vector* v) const { return float(v->x) * scale; }
    // With a scale of 1/1200, a point 600 units above the baseline lands at y -0.5.
    float Y(const FT_Vector* v) const { return -float(v->y) * scale; }
    // FreeType reports where a contour starts but not where it ends, so each new start closes the
    // contour before it; Outline closes the last one. The 0 returned here and below tells FreeType
    // to go on, as any other value stops the decomposition.
    static int MoveTo(const FT_Vector* to, void* user) {
        auto* s = static_cast<PathSink*>(user);
        if (!s->path->isEmpty()) s->path->closeSubPath();
        s->path->startNewSubPath(s->X(to), s->Y(to));
        return 0;
    }
    static int LineTo(const FT_Vector* to, void* user) {
        auto* s = static_cast<PathSink*>(user);
        s->path->lineTo(s->X(to), s->Y(to));
        return 0;
    }
    // TrueType outlines arrive as these quadratic curves, PostScript ones as the cubic curves
    // below.
    static int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
        auto* s = static_cast<PathSink*>(user);
        s->path->quadraticTo(s->X(control), s->Y(control), s->X(to), s->Y(to));
        return 0;
    }
    static int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto* s = static_cast<PathSink*>(user);
        s->path->cubicTo(s->X(c1), s->Y(c1), s->X(c2), s->Y(c2), s->X(to), s->Y(to));
        return 0;
    }
};

// A hollow box: the outer edge one way round, the inner the other, so any fill rule leaves it open.
void AddBox(juce::Path& path, float advance) {
    // The right edge stays at least three strokes from the left, so the hole keeps one stroke of
    // width. For an advance of 0.5 the box runs from 0.06 to 0.44 and its hole from 0.11 to 0.39.
    const float left = kBoxSideBearing, right = std::max(left + 3 * kBoxStroke, advance - kBoxSideBearing);
    const float top = -kBoxHeight, bottom = 0.0f;
    path.startNewSubPath(left, top);
    path.lineTo(right, top);
    path.lineTo(right, bottom);
    path.lineTo(left, bottom);
    path.closeSubPath();
    path.startNewSubPath(left + kBoxStroke, top + kBoxStroke);
    path.lineTo(left + kBoxStroke, bottom - kBoxStroke);
    path.lineTo(right - kBoxStroke, bottom - kBoxStroke);
    path.lineTo(right - kBoxStroke, top + kBoxStroke);
    path.closeSubPath();
}

}  // namespace

// The bytes move into the face before anything opens them, because FreeType and HarfBuzz read from
// that buffer without copying it. It must not change or move while the face lives.
std::shared_ptr<FontFace> FontFace::FromBytes(std::string bytes, std::string* problem) {
    std::shared_ptr<FontFace> face(new FontFace());
    face->bytes_ = std::move(bytes);
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        if (problem) *problem = "FreeType could not start";
        return nullptr;
    }
    // Stored before the face is opened, so on the early return below the destructor releases the
    // library.
    face->library_ = library;
    FT_Face ft = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(face->bytes_.data()), FT_Long(face->bytes_.size()), 0,
                           &ft) != 0 ||
        FT_Select_Charmap(ft, FT_ENCODING_UNICODE) != 0 || ft->ascender - ft->descender <= 0) {
        // face_ is not set yet, so the destructor would not release this one. It has to go before
        // its library does.
        if (ft) FT_Done_Face(ft);
        if (problem) *problem = "not a usable font";
        return nullptr;
    }
    face->face_ = ft;
    // The height was checked above to be positive, so this never divides by zero. An ascender of
    // 950 and a descender of -250 give a height of 1200 and a scale of 1/1200.
    face->scale_ = 1.0f / float(ft->ascender - ft->descender);
    face->unitsPerEm_ = ft->units_per_EM > 0 ? float(ft->units_per_EM) : float(ft->ascender - ft->descender);
    if (const HarfBuzzCalls* hb = HarfBuzz()) {
        // The blob borrows the bytes, which the face keeps for as long as the shaping font lives.
        hb_blob_t* blob = hb->hb_blob_create(face->bytes_.data(), unsigned(face->bytes_.size()), HB_MEMORY_MODE_READONLY,
                                             nullptr, nullptr);
        // Each HarfBuzz object holds a reference to the one it was made from, so the local
        // references are dropped at once and destroying the font later releases all three.
        hb_face_t* hbFace = hb->hb_face_create(blob, 0);
        hb->hb_blob_destroy(blob);
        face->shaper_ = hb->hb_font_create(hbFace);
        hb->hb_face_destroy(hbFace);
        // An immutable font can be shared by threads without a lock, which matters as Shaper()
        // hands it out bare.
        hb->hb_font_make_immutable(face->shaper_);
    }
    return face;
}

// The shaping font goes first and the FreeType face before its library. bytes_ is destroyed after
// this body, so it outlives all its readers.
FontFace::~FontFace() {
    if (shaper_)
        if (const HarfBuzzCalls* hb = HarfBuzz()) hb->hb_font_destroy(shaper_);
    if (face_) FT_Done_Face(Face(face_));
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

// The lock is not recursive: no method here may call another locking one while holding it.
uint32_t FontFace::NominalGlyph(uint32_t c) const {
    std::lock_guard<std::mutex> hold(lock_);
    return FT_Get_Char_Index(Face(face_), FT_ULong(c));
}

// An outline glyph without contours, such as a space, counts as true here, while Outline returns
// false for it.
bool FontFace::HasOutline(uint32_t glyph) const {
    std::lock_guard<std::mutex> hold(lock_);
    return FT_Load_Glyph(Face(face_), glyph, kOutlineLoadFlags) == 0 && Face(face_)->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
}

// Adds to the path without clearing it. The lock is held until the outline is copied, since a face
// has a single glyph slot that the next load overwrites.
bool FontFace::Outline(uint32_t glyph, juce::Path& path) const {
    std::lock_guard<std::mutex> hold(lock_);
    FT_Face f = Face(face_);
    const bool loaded = FT_Load_Glyph(f, glyph, kOutlineLoadFlags) == 0 && f->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
    if (loaded && f->glyph->outline.n_contours > 0) {
        PathSink sink{&path, scale_};
        FT_Outline_Funcs funcs{};
        funcs.move_to = &PathSink::MoveTo;
        funcs.line_to = &PathSink::LineTo;
        funcs.conic_to = &PathSink::ConicTo;
        funcs.cubic_to = &PathSink::CubicTo;
        FT_Outline_Decompose(&f->glyph->outline, &funcs, &sink);
        path.closeSubPath();
        return true;
    }
    // Blank glyphs such as a space end here; only glyph 0 goes on to get a box.
    if (glyph != 0) return false;
    const float advance = loaded ? float(f->glyph->metrics.horiAdvance) * scale_ : 0.0f;
    AddBox(path, std::max(advance, kBoxAdvance));
    return true;
}

// Glyph 0 takes at least the box's width, so the text after it does not run into the box. Any
// other glyph that fails to load takes no room.
float FontFace::Advance(uint32_t glyph) const {
    std::lock_guard<std::mutex> hold(lock_);
    FT_Face f = Face(face_);
    const float advance = FT_Load_Glyph(f, glyph, kOutlineLoadFlags) == 0 ? float(f->glyph->metrics.horiAdvance) * scale_ : 0.0f;
    return glyph == 0 ? std::max(advance, kBoxAdvance) : advance;
}

// ---- system faces ---------------------------------------------------------------------------

namespace {

// The face number is shifted above the 16 glyph bits, so this limit must stay below 16384, where
// plain glyph numbers would reach kDisplacedGlyph.
constexpr int kMaxSystemFaces = 500;
// Characters never looked for in system fonts: controls take no glyph.
constexpr uint32_t kFirstLookedUpCharacter = 0x20;

struct SystemFonts {
    std::mutex lock;   // guards everything here
    FcConfig* config = nullptr;
    bool configTried = false;
    std::map<uint32_t, std::string> fileOf;   // character -> file ("" when none has it)
    std::map<std::string, int> faceOf;        // file -> face number (0: unusable)
    // Only ever appended to, so a number once given keeps naming the same face.
    std::vector<std::shared_ptr<FontFace>> faces;   // face number n at n - 1
    // The files chosen so far with the characters they have, asked first: a text in one script
    // costs one search of the system's fonts, not one per character.
    std::vector<std::pair<std::string, FcCharSet*>> chosen;
    // Glyphs moved down (marks): number - kDisplacedGlyph indexes this.
    std::vector<DecodedGlyph> displaced;
    // Keyed by face, glyph and the shift as a whole number of 1/1024 steps, so equal shifts
    // compare exactly.
    std::map<std::tuple<int, uint32_t, int>, int> displacedNumber;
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

// Tries once only: after a failure, later calls return false without loading or writing the
// message again.
bool ConfigLocked(SystemFonts& fonts) {
    if (!fonts.configTried) {
        fonts.configTried = true;
        fonts.config = FcInitLoadConfigAndFonts();
        if (!fonts.config) std::fputs("Text: fontconfig found no system fonts; missing characters show as boxes\n", stderr);
    }
    return fonts.config != nullptr;
}

// A file not loaded yet counts as usable; only a recorded failure rules it out.
bool Usable(SystemFonts& fonts, const std::string& file) {
    const auto known = fonts.faceOf.find(file);
    return known == fonts.faceOf.end() || known->second != 0;
}

bool HasAll(FcCharSet* set, const std::u32string& characters) {
    for (char32_t c : characters)
        if (!FcCharSetHasChar(set, FcChar32(c))) return false;
    return true;
}

// Fontconfig's answer under the lock: an outline font (a colour-bitmap font draws nothing here)
// that has all the characters and has not failed to load before.
std::string LookUpFileLocked(SystemFonts& fonts, const std::u32string& characters) {
    if (!ConfigLocked(fonts) || characters.empty()) return {};
    // A file chosen earlier wins here even if fontconfig would rank another one higher for these
    // characters.
    for (const auto& [file, has] : fonts.chosen)
        if (HasAll(has, characters) && Usable(fonts, file)) return file;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    if (!pattern || !wanted) {
        if (pattern) FcPatternDestroy(pattern);
        if (wanted) FcCharSetDestroy(wanted);
        return {};
    }
    for (char32_t c : characters) FcCharSetAddChar(wanted, FcChar32(c));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must run before the sort: they add the configuration's rules and the
    // default values that matching relies on.
    FcConfigSubstitute(fonts.config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFalse keeps the list untrimmed. Trimming drops fonts whose characters are covered by
    // earlier ones, yet those may be the fallback when an earlier file is refused below.
    FcFontSet* sorted = FcFontSort(fonts.config, pattern, FcFalse, nullptr, &result);
    std::string file;
    for (int i = 0; sorted && i < sorted->nfont && file.empty(); ++i) {
        FcPattern* font = sorted->fonts[i];
        FcCharSet* has = nullptr;
        FcChar8* path = nullptr;
        int index = 0;
        FcBool outline = FcFalse;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !HasAll(has, characters)) continue;
        if (FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch || !path) continue;
        // Only a font that says it has no outlines is skipped; one without the property is kept.
        if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
        // The face is made from the file's first face only.
        if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch && index != 0) continue;
        if (!Usable(fonts, reinterpret_cast<const char*>(path))) continue;
        file = reinterpret_cast<const char*>(path);
        // The path and character set belong to the sorted list, so both are copied before it is
        // destroyed. The file is not loaded yet; should that fail, Usable keeps this entry from
        // being picked again.
        if (FcCharSet* copy = FcCharSetCopy(has)) fonts.chosen.emplace_back(file, copy);
    }
    if (sorted) FcFontSetDestroy(sorted);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return file;
}

// The face number of a file under the lock, loading it at the first ask; 0 when it cannot serve
// (the character given has no outline in it, the file is damaged, or too many faces were made).
int FaceOfFileLocked(SystemFonts& fonts, const std::string& file, uint32_t c) {
    // The outcome is kept per file, 0 included, so a bad file is read and reported once.
    const auto known = fonts.faceOf.find(file);
    if (known != fonts.faceOf.end()) return known->second;
    int number = 0;
    if (int(fonts.faces.size()) < kMaxSystemFaces) {
        const WholeFileRead read = ReadRegularFile(file);
        std::string problem = read.Ok() ? ProblemWithFontData(read.bytes.data(), read.bytes.size()) : read.error;
        std::shared_ptr<FontFace> face;
        if (problem.empty()) face = FontFace::FromBytes(read.bytes, &problem);
        if (face && !face->HasOutline(face->NominalGlyph(c))) {
            face.reset();
            problem = "no outlines";
        }
        if (face) {
            fonts.faces.push_back(std::move(face));
            // Taken after the push, so the first face is 1 and 0 stays free to mean none.
            number = int(fonts.faces.size());
        } else {
            std::fprintf(stderr, "Text: the system font %s cannot serve: %s\n", file.c_str(), problem.c_str());
        }
    }
    fonts.faceOf.emplace(file, number);
    return number;
}

constexpr int kFaceShift = 16;
constexpr uint32_t kLargestGlyph = 0xFFFF;
// Shifted glyphs are numbered from here up to 0x4000FFFF, above every plain number and below
// kNoGlyph.
constexpr int kDisplacedGlyph = 0x40000000;
constexpr int kMaxDisplacedGlyphs = 1 << 16;
// Shifts are kept in 1/1024 of the font height.
constexpr float kShiftUnits = 1024.0f;

}  // namespace

int SystemFaceFor(uint32_t c) {
    if (c < kFirstLookedUpCharacter) return 0;
    SystemFonts& fonts = Fonts();
    std::lock_guard<std::mutex> hold(fonts.lock);
    // A file that turns out not to serve is passed over at the next look.
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto known = fonts.fileOf.find(c);
        // An empty name, meaning no font has the character, passes Usable, so that answer is kept
        // and not searched for again.
        if (known == fonts.fileOf.end() || !Usable(fonts, known->second))
            known = fonts.fileOf.insert_or_assign(c, LookUpFileLocked(fonts, std::u32string(1, char32_t(c)))).first;
        if (known->second.empty()) return 0;
        // On 0 the file is normally now marked unusable, so the next pass picks another one. After
        // four failures this call gives up, and a later one carries on from there.
        if (const int number = FaceOfFileLocked(fonts, known->second, c)) return number;
    }
    return 0;
}

int SystemFaceForAll(const std::u32string& characters) {
    // Must come before the lock is taken, as SystemFaceFor takes the same lock.
    if (characters.size() == 1) return SystemFaceFor(uint32_t(characters[0]));
    SystemFonts& fonts = Fonts();
    std::lock_guard<std::mutex> hold(fonts.lock);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::string file = LookUpFileLocked(fonts, characters);
        // An empty string also leaves here, before its first character is read below.
        if (file.empty()) return 0;
        if (const int number = FaceOfFileLocked(fonts, file, uint32_t(characters[0]))) return number;
    }
    return 0;
}

std::shared_ptr<FontFace> SystemFace(int number) {
    SystemFonts& fonts = Fonts();
    std::lock_guard<std::mutex> hold(fonts.lock);
    // The caller gets shared ownership, so the face can be used after the lock is released.
    return number >= 1 && number <= int(fonts.faces.size()) ? fonts.faces[size_t(number - 1)] : nullptr;
}

std::string SystemFontFileFor(uint32_t c) {
    // Takes and releases the lock itself, so it has to run before the lock below.
    const int number = SystemFaceFor(c);
    if (number == 0) return {};
    SystemFonts& fonts = Fonts();
    std::lock_guard<std::mutex> hold(fonts.lock);
    for (const auto& [file, face] : fonts.faceOf)
        if (face == number) return file;
    return {};
}

void LoadSystemFontConfiguration() {
    SystemFonts& fonts = Fonts();
    std::lock_guard<std::mutex> hold(fonts.lock);
    ConfigLocked(fonts);
}

std::string SystemFontFileForFamily(const std::string& family, bool bold, bool italic) {
    SystemFonts& fonts = Fonts();
    std::lock_guard<std::mutex> hold(fonts.lock);
    if (!ConfigLocked(fonts)) return {};
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return {};
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    FcConfigSubstitute(fonts.config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    std::string file;
    // Fontconfig answers with the closest font it has, so a file returned here does not prove that
    // the family is installed.
    if (FcPattern* match = FcFontMatch(fonts.config, pattern, &result)) {
        FcChar8* path = nullptr;
        int index = 0;
        // A match that is not the first face of its file gives an empty result, since FromBytes
        // opens face 0 only.
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path &&
            !(FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch && index != 0))
            file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

int EncodeGlyph(int face, uint32_t glyph, float dy) {
    // A larger glyph number would spill into the face bits.
    if (face < 0 || face > kMaxSystemFaces || glyph > kLargestGlyph) return kNoGlyph;
    const int shift = int(std::lround(dy * kShiftUnits));
    // Unshifted glyphs need no table and no lock: face 2, glyph 40 becomes 2 * 65536 + 40 =
    // 131112. A dy below about 0.0005 either way rounds to 0 and ends here too.
    if (shift == 0) return (face << kFaceShift) | int(glyph);
    SystemFonts& fonts = Fonts();
    std::lock_guard<std::mutex> hold(fonts.lock);
    const auto key = std::make_tuple(face, glyph, shift);
    const auto known = fonts.displacedNumber.find(key);
    if (known != fonts.displacedNumber.end()) return known->second;
    // Past the limit a mark stays where its font draws it.
    if (int(fonts.displaced.size()) >= kMaxDisplacedGlyphs) return (face << kFaceShift) | int(glyph);
    const int number = kDisplacedGlyph + int(fonts.displaced.size());
    // Stores the rounded shift, so every caller sharing the number gets the same one: 0.1 becomes
    // 102/1024, about 0.0996.
    fonts.displaced.push_back({face, glyph, float(shift) / kShiftUnits});
    fonts.displacedNumber.emplace(key, number);
    return number;
}

// The number's range tells the two forms apart: 131112 unpacks to face 2, glyph 40, while numbers
// from kDisplacedGlyph up index the table.
bool DecodeGlyph(int number, DecodedGlyph* decoded) {
    if (number < 0 || number == kNoGlyph) return false;
    if (number < kDisplacedGlyph) {
        *decoded = {number >> kFaceShift, uint32_t(number) & kLargestGlyph, 0.0f};
        // *decoded is already written when this returns false, so callers must go by the result.
        return decoded->face <= kMaxSystemFaces;
    }
    SystemFonts& fonts = Fonts();
    std::lock_guard<std::mutex> hold(fonts.lock);
    const size_t index = size_t(number - kDisplacedGlyph);
    if (index >= fonts.displaced.size()) return false;
    *decoded = fonts.displaced[index];
    return true;
}

}  // namespace kiv
