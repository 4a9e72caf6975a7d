#include "gui/kiv_font_data_check.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

namespace kiv {

namespace {

// The characters whose glyphs must load: every printable ASCII one the font maps.
constexpr FT_ULong kFirstCheckedCharacter = 0x20;
constexpr FT_ULong kLastCheckedCharacter = 0x7e;
// Outlines as stored: no scaling, hinting or embedded bitmaps, so only the file's data is tried.
constexpr FT_Int32 kCheckLoadFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

/** A FreeType library and face of this check alone, released at scope exit. */
class FreeTypeFace {
public:
    FreeTypeFace(const void* data, size_t size) {
        if ((error_ = FT_Init_FreeType(&library_)) != 0) {
            library_ = nullptr;
            return;
        }
        error_ = FT_New_Memory_Face(library_, static_cast<const FT_Byte*>(data), FT_Long(size), 0, &face_);
        if (error_ != 0) face_ = nullptr;
    }
    ~FreeTypeFace() {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;
    /** The face; null when FreeType could not open the data (see Error). */
    FT_Face Get() const { return face_; }
    /** FreeType's code of the failed open; 0 when it worked. */
    FT_Error Error() const { return error_; }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    FT_Error error_ = 0;
};

std::string ErrorCode(FT_Error error) { return "FreeType error " + std::to_string(int(error)); }

}  // namespace

std::string ProblemWithFontData(const void* data, size_t size) {
    if (size == 0) return "empty file";
    FreeTypeFace face(data, size);
    if (!face.Get()) return "not font data (" + ErrorCode(face.Error()) + ")";
    FT_Face f = face.Get();
    if (FT_Select_Charmap(f, FT_ENCODING_UNICODE) != 0) return "no Unicode character map";
    if (f->num_glyphs <= 0) return "no glyphs";
    for (FT_ULong c = kFirstCheckedCharacter; c <= kLastCheckedCharacter; ++c) {
        const FT_UInt glyph = FT_Get_Char_Index(f, c);
        if (glyph == 0) continue;
        if (const FT_Error error = FT_Load_Glyph(f, glyph, kCheckLoadFlags); error != 0)
            return "damaged glyph data (" + ErrorCode(error) + ")";
    }
    if (const FT_Error error = FT_Load_Glyph(f, FT_UInt(f->num_glyphs - 1), kCheckLoadFlags); error != 0)
        return "damaged glyph data (" + ErrorCode(error) + ")";
    return {};
}

}  // namespace kiv
