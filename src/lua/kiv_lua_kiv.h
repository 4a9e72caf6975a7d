// The Lua module `kiv`: kiv.createTable(arraySize, recordSize) makes an empty table with room
// set aside for that many array and keyed entries, so a script that fills a large table does
// not pay for it growing step by step. Files read or written whole go through it as well:
// kiv.readFile(path [, maxBytes]) takes only a regular file of a sane size, kiv.writeFile(path,
// bytes) replaces a file through a temporary file and a rename, and kiv.pathKind(path) says what
// stands at a path without opening it.
#pragma once

#include <lua.hpp>

namespace kiv::lua {

// Registers the global table `kiv` (also package.loaded.kiv); leaves the table pushed.
int OpenKiv(lua_State* L);

}  // namespace kiv::lua
