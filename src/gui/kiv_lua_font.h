// Fonts as scripts hold them: full userdata with the metatable "LuaComponent.font", each
// pointing to its own LuaFont record (copied, never shared, between userdata).
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

namespace kiv {

// Name of the fonts' metatable in the registry.
inline constexpr const char* kLuaFontMetatable = "LuaComponent.font";

// A framework font plus its centring offset: a baseline at a box's vertical centre plus the
// offset centres the font's ascent-to-descent span on that centre.
struct LuaFont {
    juce::Font font;
    float centringOffset = 0.0f;

    LuaFont() { UpdateCentringOffset(); }
    explicit LuaFont(const juce::Font& f) : font(f) { UpdateCentringOffset(); }
    // Sets the height and recomputes the offset, which depends on it.
    void SetHeight(float height);
    // (ascent - descent) / 2 at the current height.
    void UpdateCentringOffset();
    // Points per unit of height of the font's typeface.
    float HeightToPointsFactor() const;
};

// Creates the metatable with its methods (LineHeight, ExactHeight, SetExtraKerningFactor, __gc);
// nothing when it exists. Under the state's lock.
void RegisterLuaFontMetatable(lua_State* L);
// Pushes a new font userdata holding a copy of the font. Throws std::bad_alloc.
void PushLuaFont(lua_State* L, const LuaFont& font);
// The font of the userdata at index; throws kiv::lua::ArgumentError (the standard "LuaComponent.font
// expected" text) for another value. Null when the userdata holds no font.
LuaFont* CheckLuaFont(lua_State* L, int index);
// The font of a font userdata at index, or null for any other value.
LuaFont* ToLuaFont(lua_State* L, int index);

}  // namespace kiv
