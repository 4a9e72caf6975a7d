// The Lua module `kiv`: kiv.createTable(arraySize, recordSize) makes an empty table with room
// set aside for that many array and keyed entries, so a script that fills a large table does
// not pay for it growing step by step.
#pragma once

#include <lua.hpp>

namespace kiv::lua {

// Registers the global table `kiv` (also package.loaded.kiv); leaves the table pushed.
int OpenKiv(lua_State* L);

}  // namespace kiv::lua
