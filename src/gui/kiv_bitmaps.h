// The platformGUI functions with which scripts make, load, save, crop, cache and draw into
// bitmaps. Each is a lua_CFunction called through Lua under the state's lock; errors are raised
// as Lua errors. All but savePNGFile need the state's main component.
#pragma once

#include <lua.hpp>

namespace kiv {

// loadPNGFile(path) -> bitmap
int LuaLoadPNGFile(lua_State* L);
// loadPNGString(data) -> bitmap
int LuaLoadPNGString(lua_State* L);
// savePNGFile(bitmap, path) -> boolean; the file holds only the new PNG afterwards.
int LuaSavePNGFile(lua_State* L);
// createBitmap(width, height, "single" | "rgb" | "rgba", [data]) -> editable bitmap
int LuaCreateBitmap(lua_State* L);
// cropBitmap(bitmap, [alignment = 1]) -> bitmap, x, y, width, height (nothing when all clear)
int LuaCropBitmap(lua_State* L);
// getCachedBitmap(key) -> bitmap or nil, text or nil, true (nothing when the key is not cached)
int LuaGetCachedBitmap(lua_State* L);
// addCachedBitmap(key, bitmap or nil, [text])
int LuaAddCachedBitmap(lua_State* L);
// renderGCOnBitmap(list, editable bitmap, [scale = 1], [filter = "lanczos4"], [gamma = 1])
int LuaRenderGCOnBitmap(lua_State* L);
// renderGCOnBluredBitmap(list, editable bitmap): the list rendered fresh, then blurred into it
int LuaRenderGCOnBluredBitmap(lua_State* L);

}  // namespace kiv
