/*
 * Ties full userdata to a named metatable in the registry: one function creates it, and the checks
 * compare a value's own metatable with it by raw identity.
 */
#include "gui/kiv_lua_userdata.h"

#include <string>

#include "lua/kiv_lua_bind.h"

namespace kiv {

void* ToUserdataOf(lua_State* L, int index, const char* metatableName) {
    void* p = lua_touserdata(L, index);
    // Light userdata is refused because all of it shares one metatable, which says nothing about a
    // single pointer.
    if (!p || lua_islightuserdata(L, index) || !lua_getmetatable(L, index)) return nullptr;
    luaL_getmetatable(L, metatableName);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same ? p : nullptr;
}

void* CheckUserdataOf(lua_State* L, int index, const char* metatableName) {
    if (void* p = ToUserdataOf(L, index, metatableName)) return p;
    throw lua::ArgumentError(index, std::string(metatableName) + " expected, got " + luaL_typename(L, index));
}

void RegisterUserdataMetatable(lua_State* L, const char* metatableName, const luaL_Reg* methods) {
    if (!luaL_newmetatable(L, metatableName)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, methods);
    lua_pop(L, 1);
}

}  // namespace kiv
