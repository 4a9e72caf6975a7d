// The Lua module `zlib`: compress and decompress byte strings.
#pragma once

#include <lua.hpp>

namespace kiv::lua {

// Registers the global table `zlib` (also package.loaded.zlib) with
// `compress(data [, gzip])` and `decompress(data)`; leaves the table pushed.
int OpenZlib(lua_State* L);

}  // namespace kiv::lua
