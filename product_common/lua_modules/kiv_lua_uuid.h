// The Lua module `uuid`: random (version 4) identifiers.
#pragma once

#include <lua.hpp>

#include <string>

namespace kiv::lua {

// Registers the global table `uuid` (also package.loaded.uuid) with `generate()`
// and the Lua-defined `generateHex()`; leaves the table pushed.
int OpenUuid(lua_State* L);

// A new random UUID as 36 lower-case characters; empty if the system gave no randomness.
std::string NewUuidText();

}  // namespace kiv::lua
