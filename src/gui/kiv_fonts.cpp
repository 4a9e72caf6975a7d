/*
 * Lets scripts create fonts, derive resized or underlined copies and measure text. Workers in the
 * unnamed namespace read their arguments from the Lua stack, push their results and return the
 * count; bad input leaves them as a C++ exception, or through luaL_checktype for a table argument.
 * The exported functions at the end wrap them for Lua. Fonts chosen by name go through
 * LuaFontCache, while those loaded by path in points are made afresh. Measuring lays text out with
 * the wrapping used for drawing, or sums advances with a shaping font for plain widths.
 */
#include "gui/kiv_fonts.h"

#include <cmath>
#include <string>

#include "gui/kiv_font_cache.h"
#include "gui/kiv_juce_text.h"
#include "gui/kiv_lua_font.h"
#include "gui/kiv_text_layout.h"
#include "gui/kiv_text_justification.h"
#include "lua/kiv_lua_bind.h"

namespace kiv {
namespace {

// Typeface numbers of createFont's first argument.
enum class TypefaceNumber { kSansSerif = 1, kSerif = 2, kMonospaced = 3 };
// The three flags are single bits, 1, 2 and 4, so this is 7 and any whole number from 0 to 7 is a
// valid combination.
constexpr int kAllStyleFlags = juce::Font::bold | juce::Font::italic | juce::Font::underlined;
// Also the height at which a reference text is measured, so the scaling in CreateFont multiplies
// by it.
constexpr float kDefaultCreateFontHeight = 15.0f;
// A reference text whose outline has no height is measured as this tall.
constexpr float kEmptyReferenceHeight = 7.0f;
// Width that never wraps a line of text being measured.
constexpr float kUnwrappedWidth = 1000000.0f;
// Height createFontInPoints loads its file at, before setting the point size.
constexpr float kInPointsLoadHeight = 10.0f;

// Takes the length from Lua, so text with embedded zero bytes stays whole. The value must be a
// string or a number, since lua_tolstring gives null for other types; callers check this first.
std::string StringArg(lua_State* L, int index) {
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    return std::string(s, n);
}


// Gives a reference to the script's own font object. Functions that alter a font copy it before
// the change, so the font the script passed in stays as it was.
LuaFont& FontArg(lua_State* L, int index) {
    LuaFont* f = CheckLuaFont(L, index);
    if (!f) throw lua::ArgumentError(index, "bad font");
    return *f;
}

// Height of the drawn shapes, not of the line: "x" gives less than "X" in the same font. Text that
// draws nothing, such as spaces, gives 0.
float OutlineHeight(const juce::Font& font, const juce::String& text) {
    juce::GlyphArrangement glyphs;
    AddWrappedText(glyphs, font, text, 0.0f, font.getAscent(), kUnwrappedWidth, juce::Justification::topLeft,
                   font.getHeight());
    juce::Path outline;
    glyphs.createPath(outline);
    return outline.getBounds().getHeight();
}

int CreateFont(lua_State* L) {
    if (lua_gettop(L) == 0) {
        PushLuaFont(L, LuaFont(juce::Font()));
        return 1;
    }
    std::string name;
    if (lua_type(L, 1) == LUA_TNUMBER) {
        // The cast drops any fraction, so 1.5 reaches the first case; the comparison with trunc
        // after the switch is what rejects it.
        switch (static_cast<TypefaceNumber>(static_cast<int>(lua_tonumber(L, 1)))) {
            case TypefaceNumber::kSansSerif: name = juce::Font::getDefaultSansSerifFontName().toStdString(); break;
            case TypefaceNumber::kSerif: name = juce::Font::getDefaultSerifFontName().toStdString(); break;
            case TypefaceNumber::kMonospaced: name = juce::Font::getDefaultMonospacedFontName().toStdString(); break;
            default: throw lua::ArgumentError(1, "expected integer between 1 and 3, or string");
        }
        if (lua_tonumber(L, 1) != std::trunc(lua_tonumber(L, 1)))
            throw lua::ArgumentError(1, "expected integer between 1 and 3, or string");
    } else {
        name = lua::Stack<std::string>::Get(L, 1);
    }
    int flags = 0;
    // A second argument that is not a number is passed over and leaves the style plain.
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const lua_Number v = lua_tonumber(L, 2);
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // before the cast to int.
        if (!(v >= 0 && v <= kAllStyleFlags) || v != std::trunc(v))
            throw lua::ArgumentError(2, "expected a combination of style flags 0, 1, 2 and 4");
        flags = static_cast<int>(v);
    }
    float height = kDefaultCreateFontHeight;
    if (!lua_isnoneornil(L, 3)) height = lua::Stack<float>::Get(L, 3);
    if (!lua_isnoneornil(L, 4)) {
        const juce::String reference = JuceText(lua::Stack<std::string>::Get(L, 4));
        const LuaFont measuring = LuaFontCache::Lookup(name, kDefaultCreateFontHeight, flags);
        float outline = OutlineHeight(measuring.font, reference);
        // Keeps the division below from dividing by zero when the reference draws nothing.
        if (outline == 0.0f) outline = kEmptyReferenceHeight;
        // Scales so that the reference's outline, not the line, gets about the requested height.
        // If 30 is asked for and the outline is 10 tall at 15, the font height becomes 30 * 15 /
        // 10 = 45.
        height = height * kDefaultCreateFontHeight / outline;
    }
    PushLuaFont(L, LuaFontCache::Lookup(name, height, flags));
    return 1;
}

// A relative path is resolved against the working directory for the existence test, while the
// loader receives the path as the script gave it.
int CreateFontInPoints(lua_State* L) {
    const std::string path = lua::Stack<std::string>::Get(L, 1);
    const float points = lua::Stack<float>::Get(L, 2);
    const juce::String juceName = JuceText(path);
    const juce::File file = juce::File::isAbsolutePath(juceName)
                                ? juce::File(juceName)
                                : juce::File::getCurrentWorkingDirectory().getChildFile(juceName);
    if (!file.existsAsFile()) throw std::runtime_error("Font file " + path + " does not exist.\n");
    LuaFont font = CreateFontFromFile(path, kInPointsLoadHeight);
    // The factor is points per unit of height and belongs to the loaded font, so it can be read
    // just after loading. With a factor of 0.75, 12 points need a height of 16.
    font.SetHeight(points / font.HeightToPointsFactor());
    PushLuaFont(L, font);
    return 1;
}

int CopyFontWithPoints(lua_State* L) {
    LuaFont copy = FontArg(L, 1);
    const float points = lua::Stack<float>::Get(L, 2);
    // The factor comes from the copy before its height changes; the source font's current size
    // does not enter the result.
    copy.SetHeight(points / copy.HeightToPointsFactor());
    PushLuaFont(L, copy);
    return 1;
}

int CopyFontWithUnderline(lua_State* L) {
    LuaFont copy = FontArg(L, 1);
    copy.font.setUnderline(true);
    PushLuaFont(L, copy);
    return 1;
}

// The font is the fourth argument, and the three before it are not read. This is the inverse of
// the division in CopyFontWithPoints.
int GetFontSizeInPoints(lua_State* L) {
    const LuaFont& f = FontArg(L, 4);
    lua_pushnumber(L, f.font.getHeight() * f.HeightToPointsFactor());
    return 1;
}

int MeasureText(lua_State* L) {
    // Measured as drawn: lines broken in reading order, then shaped.
    const juce::String text = JuceText(lua::Stack<std::string>::Get(L, 1));
    const float width = lua::Stack<float>::Get(L, 2);
    const juce::Justification justification = JustificationFromIndex(lua::Stack<int>::Get(L, 3), 3);
    const juce::Font font = FontArg(L, 4).font;
    const bool asPath = lua_toboolean(L, 5) != 0;
    float lineHeight = 0.0f;
    if (!lua_isnoneornil(L, 6)) lineHeight = lua::Stack<float>::Get(L, 6);

    juce::GlyphArrangement glyphs;
    AddWrappedText(glyphs, font, text, 0.0f, font.getAscent(), width, justification, font.getHeight());
    // Text, font and numbers have been copied into locals by now, so the arguments can be dropped
    // and the stack holds just the results.
    lua_settop(L, 0);
    // As a path, the result is the exact box of the drawn shapes: x, y, width and height,
    // unrounded. Otherwise it is the right edge and a height in whole lines.
    if (asPath) {
        juce::Path outline;
        glyphs.createPath(outline);
        const juce::Rectangle<float> b = outline.getBounds();
        lua_pushnumber(L, b.getX());
        lua_pushnumber(L, b.getY());
        lua_pushnumber(L, b.getWidth());
        lua_pushnumber(L, b.getHeight());
        return 4;
    }
    const juce::Rectangle<float> box = glyphs.getBoundingBox(0, -1, false);
    // A line height of zero or below counts as not given.
    const float lh = lineHeight > 0.0f ? lineHeight : font.getHeight();
    lua_pushinteger(L, static_cast<lua_Integer>(std::ceil(box.getRight())));
    // Rounds the bottom edge to the nearest whole number of lines, then up to an integer. With a
    // bottom of 30 and lines of 14.3, 30 / 14.3 is about 2.1, so two lines, 28.6, give 29.
    lua_pushinteger(L, static_cast<lua_Integer>(std::ceil(std::floor(box.getBottom() / lh + 0.5f) * lh)));
    return 2;
}

int GetTextWidth(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_getfield(L, 1, "text");
    lua_getfield(L, 1, "font");
    // A missing or mistyped field gives width 0 instead of an error. A number as text counts as
    // mistyped here, though GetMultiTextWidth accepts numbers as elements.
    if (lua_type(L, 2) != LUA_TSTRING || lua_type(L, 3) != LUA_TUSERDATA) {
        lua_pushnumber(L, 0);
        return 1;
    }
    const LuaFont* f = CheckLuaFont(L, 3);
    lua_pushnumber(L, f ? ShapingFont(f->font).getStringWidthFloat(JuceText(StringArg(L, 2))) : 0.0f);
    return 1;
}

// The length of the value at index, through its __len metamethod when it has one.
int LengthOf(lua_State* L, int index) {
    if (luaL_callmeta(L, index, "__len")) {
        const int n = static_cast<int>(lua_tonumber(L, -1));
        lua_pop(L, 1);
        return n;
    }
    return static_cast<int>(lua_objlen(L, index));
}

int GetMultiTextWidth(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    // Drops extra arguments so that the font, the texts and the widths land at the fixed indices
    // 2, 3 and 4.
    lua_settop(L, 1);
    lua_getfield(L, 1, "font");
    lua_getfield(L, 1, "text");
    lua_newtable(L);   // 4: the widths
    // The new table is on top, so a missing font or text list returns it empty.
    if (lua_type(L, 2) != LUA_TUSERDATA || lua_type(L, 3) != LUA_TTABLE) return 1;
    const LuaFont* f = CheckLuaFont(L, 2);
    const int n = LengthOf(L, 3);
    for (int i = 1; i <= n; ++i) {
        // Reads the raw element, although LengthOf honours __len. A length that counts entries not
        // stored in the table itself therefore ends in the error below.
        lua_rawgeti(L, 3, i);
        if (!lua_isstring(L, -1))
            throw std::runtime_error(std::string("bad text element ") + std::to_string(i) + " (string expected, got " +
                                     luaL_typename(L, -1) + ")");
        const float width = f ? ShapingFont(f->font).getStringWidthFloat(JuceText(StringArg(L, -1))) : 0.0f;
        lua_pop(L, 1);
        lua_pushnumber(L, width);
        lua_rawseti(L, 4, i);
    }
    return 1;
}

}  // namespace

// The workers above throw C++ exceptions, which must not pass through Lua's C frames, so Lua is
// given these Guarded forms.
int LuaCreateFont(lua_State* L) { return lua::Guarded<CreateFont>(L); }
int LuaCreateFontInPoints(lua_State* L) { return lua::Guarded<CreateFontInPoints>(L); }
int LuaCopyFontWithPoints(lua_State* L) { return lua::Guarded<CopyFontWithPoints>(L); }
int LuaCopyFontWithUnderline(lua_State* L) { return lua::Guarded<CopyFontWithUnderline>(L); }
int LuaGetFontSizeInPoints(lua_State* L) { return lua::Guarded<GetFontSizeInPoints>(L); }
int LuaMeasureText(lua_State* L) { return lua::Guarded<MeasureText>(L); }
int LuaGetTextWidth(lua_State* L) { return lua::Guarded<GetTextWidth>(L); }
int LuaGetMultiTextWidth(lua_State* L) { return lua::Guarded<GetMultiTextWidth>(L); }

}  // namespace kiv
