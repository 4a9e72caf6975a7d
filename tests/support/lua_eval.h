// Runs Lua code on a state and gives tostring of every result joined by ",", or "error: " and the
// message; the stack is left as it was.
#pragma once

#include <string>

#include <lua.hpp>

#include "lua/kiv_lua_bind.h"

namespace testsupport {

inline std::string EvalLua(lua_State* L, const std::string& code) {
    const int top = lua_gettop(L);
    std::string out;
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        out = "error: " + kiv::lua::ErrorText(L, -1);
    } else {
        for (int i = top + 1; i <= lua_gettop(L); ++i) {
            lua_getglobal(L, "tostring");
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            out += (i > top + 1 ? "," : "") + std::string(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
    }
    lua_settop(L, top);
    return out;
}

}  // namespace testsupport
