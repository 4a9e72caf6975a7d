// The platformGUI functions with which scripts choose fonts and measure text. Each is a
// lua_CFunction to be called through Lua under the state's lock; errors are raised as Lua errors.
#pragma once

#include <lua.hpp>

namespace kiv {

// createFont([name or typeface number], [style flags], [height = 15], [reference text]) -> font
int LuaCreateFont(lua_State* L);
// createFontInPoints(path, points) -> font (not cached)
int LuaCreateFontInPoints(lua_State* L);
// copyFontWithPoints(font, points) -> font
int LuaCopyFontWithPoints(lua_State* L);
// copyFontWithUnderline(font) -> font
int LuaCopyFontWithUnderline(lua_State* L);
// getFontSizeInPoints(_, _, _, font) -> points
int LuaGetFontSizeInPoints(lua_State* L);
// measureText(text, width, justification 1..3, font, as path, [line height]) -> 2 or 4 numbers
int LuaMeasureText(lua_State* L);
// getTextWidth{text = string, font = font} -> width
int LuaGetTextWidth(lua_State* L);
// getMultiTextWidth{text = {strings}, font = font} -> {widths}
int LuaGetMultiTextWidth(lua_State* L);

}  // namespace kiv
