// Finding a script function by the table that holds it, as every callback of the GUI library does.
#pragma once

#include <lua.hpp>

namespace kiv {

/// Pushes container[tableKey][name] and returns true when it is a function; otherwise pushes
/// nothing and returns false. container: LUA_GLOBALSINDEX or LUA_REGISTRYINDEX. The caller
/// holds the state's lock.
inline bool PushFunctionField(lua_State* L, int container, const char* tableKey, const char* name) {
    lua_getfield(L, container, tableKey);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    if (lua_isfunction(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

}  // namespace kiv
