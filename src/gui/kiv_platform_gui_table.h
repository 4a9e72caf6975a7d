// The Lua library platformGUI: the fixed table of functions and what the first component of a
// state adds to it.
#pragma once

#include <lua.hpp>

namespace kiv {

/// Registers the library into the state (its lock held). Done once per state, by the first
/// LuaComponent made in it.
void InstallPlatformGUI(lua_State* L);

/// Lua names of the fixed table, in registration order (84 entries).
const char* const* PlatformGUIFixedNames(int* count);

}  // namespace kiv
