// The LuaSocket socket and MIME cores (linked statically) and their Lua halves.
#pragma once

#include <lua.hpp>

namespace kiv::lua {

// Makes `require` find the cores and the Lua halves in this state:
// package.preload gets 'socket.core', 'mime.core', 'libkiv.mime.core',
// 'socket', 'mime' and 'ltn12'. Pushes nothing; usable with lua_cpcall.
int RegisterSocketModules(lua_State* L);

// RegisterSocketModules, then opens the socket core once per state: its table becomes
// package.loaded['socket.core'] and the global `socket`. Pushes the table.
int OpenSocketCore(lua_State* L);
// The same for the MIME core: package.loaded['mime.core'] and the global `mime`.
int OpenMimeCore(lua_State* L);
// Both of the above; pushes the two tables.
int OpenSocketCores(lua_State* L);

}  // namespace kiv::lua

// The MIME core opener, exported from the libraries under its C++ (parameter-encoding)
// name for scripts' native modules. Pushes a new MIME core table.
__attribute__((visibility("default"))) int luaopen_libkiv_mime_core(lua_State* L);
