// Checks of full userdata against a metatable in the registry, for the bound functions of the
// GUI library: they throw instead of raising, so no C++ object of the call is skipped.
#pragma once

#include <lua.hpp>

namespace kiv {

// The block of the userdata at index when its metatable is the registry's metatableName,
// else null. Uses two stack slots.
void* ToUserdataOf(lua_State* L, int index, const char* metatableName);
// As ToUserdataOf, but throws kiv::lua::ArgumentError with the standard text
// ("<metatableName> expected, got <type>") for any other value.
void* CheckUserdataOf(lua_State* L, int index, const char* metatableName);

// Creates the registry metatable metatableName as its own __index, holding the methods (and
// metamethods such as __gc); nothing when it exists.
void RegisterUserdataMetatable(lua_State* L, const char* metatableName, const luaL_Reg* methods);

}  // namespace kiv
