/*
 * Hands fonts to Lua scripts as userdata blocks that contain one pointer to a heap-allocated
 * LuaFont. PushLuaFont copies the record and attaches the metatable, script methods reach the
 * record through a type-checked slot, and the collector's __gc deletes it. The script methods
 * accept a slot holding null.
 */
#include "gui/kiv_lua_font.h"

#include <cmath>
#include <memory>

#include "gui/kiv_lua_userdata.h"

namespace kiv {
namespace {

LuaFont** FontSlot(lua_State* L, int index) {
    return static_cast<LuaFont**>(luaL_checkudata(L, index, kLuaFontMetatable));
}

// Nulling the slot after the delete makes a second __gc harmless and lets later method calls see
// that the font is gone.
int FontGc(lua_State* L) {
    LuaFont** slot = FontSlot(L, 1);
    delete *slot;
    *slot = nullptr;
    return 0;
}

int FontLineHeight(lua_State* L) {
    LuaFont* f = *FontSlot(L, 1);
    // Rounds up, so that a height of 14.2 reserves a line of 15 pixels.
    lua_pushinteger(L, f ? static_cast<lua_Integer>(std::ceil(f->font.getHeight())) : 0);
    return 1;
}

int FontExactHeight(lua_State* L) {
    LuaFont* f = *FontSlot(L, 1);
    lua_pushnumber(L, f ? f->font.getHeight() : 0.0);
    return 1;
}

int FontSetExtraKerningFactor(lua_State* L) {
    LuaFont* f = *FontSlot(L, 1);
    const float factor = static_cast<float>(luaL_checknumber(L, 2));
    if (f) f->font.setExtraKerningFactor(factor);
    return 0;
}

}  // namespace

void LuaFont::SetHeight(float height) {
    font.setHeight(height);
    UpdateCentringOffset();
}

// With ascent 12 and descent 4 the offset is 4: the glyphs then span 8 above to 8 below the
// centre.
void LuaFont::UpdateCentringOffset() { centringOffset = (font.getAscent() - font.getDescent()) / 2.0f; }

float LuaFont::HeightToPointsFactor() const {
    const juce::Typeface::Ptr typeface = font.getTypefacePtr();
    return typeface ? typeface->getHeightToPointsFactor() : 1.0f;
}

void RegisterLuaFontMetatable(lua_State* L) {
    const luaL_Reg methods[] = {{"__gc", FontGc},
                                {"LineHeight", FontLineHeight},
                                {"ExactHeight", FontExactHeight},
                                {"SetExtraKerningFactor", FontSetExtraKerningFactor},
                                {nullptr, nullptr}};
    RegisterUserdataMetatable(L, kLuaFontMetatable, methods);
}

void PushLuaFont(lua_State* L, const LuaFont& font) {
    RegisterLuaFontMetatable(L);
    auto copy = std::make_unique<LuaFont>(font);
    LuaFont** slot = static_cast<LuaFont**>(lua_newuserdata(L, sizeof(LuaFont*)));
    *slot = copy.release();
    // Attached after the slot is filled, so __gc cannot meet an uninitialised pointer.
    luaL_getmetatable(L, kLuaFontMetatable);
    lua_setmetatable(L, -2);
}

LuaFont* ToLuaFont(lua_State* L, int index) {
    void* p = ToUserdataOf(L, index, kLuaFontMetatable);
    return p ? *static_cast<LuaFont**>(p) : nullptr;
}

LuaFont* CheckLuaFont(lua_State* L, int index) {
    return *static_cast<LuaFont**>(CheckUserdataOf(L, index, kLuaFontMetatable));
}

}  // namespace kiv
