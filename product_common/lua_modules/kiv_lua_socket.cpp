#include "kiv_lua_socket.h"

extern "C" {
int luaopen_socket_core(lua_State* L);
int luaopen_mime_core(lua_State* L);
}

#define KIV_LUA_HALVES_DIR "/usr/share/lua/5.1"

// The Lua halves must match the statically linked cores, so the copies installed with
// them are built in rather than looked up on a search path at run time.
// (.incbin is not seen by the dependency scanner: rebuild after upgrading lua-socket.)
#if __has_include("/usr/share/lua/5.1/socket.lua") && __has_include("/usr/share/lua/5.1/mime.lua") && \
    __has_include("/usr/share/lua/5.1/ltn12.lua")
#define KIV_LUA_HALVES_EMBEDDED 1

#define KIV_EMBED_FILE(symbol, file)                                   \
    ".pushsection .rodata.kiv_lua_halves,\"a\",@progbits\n"            \
    ".globl " #symbol "_begin\n.hidden " #symbol "_begin\n"            \
    #symbol "_begin:\n"                                                \
    ".incbin \"" KIV_LUA_HALVES_DIR "/" file "\"\n"                    \
    ".globl " #symbol "_end\n.hidden " #symbol "_end\n"                \
    #symbol "_end:\n"                                                  \
    ".popsection\n"

asm(KIV_EMBED_FILE(kiv_lua_half_socket, "socket.lua")
    KIV_EMBED_FILE(kiv_lua_half_mime, "mime.lua")
    KIV_EMBED_FILE(kiv_lua_half_ltn12, "ltn12.lua"));

#define KIV_DECLARE_EMBEDDED(symbol)                                                   \
    extern "C" __attribute__((visibility("hidden"))) const char symbol##_begin[]; \
    extern "C" __attribute__((visibility("hidden"))) const char symbol##_end[];

KIV_DECLARE_EMBEDDED(kiv_lua_half_socket)
KIV_DECLARE_EMBEDDED(kiv_lua_half_mime)
KIV_DECLARE_EMBEDDED(kiv_lua_half_ltn12)
#endif

namespace kiv::lua {

namespace {

struct LuaHalf
{
    const char* module;
    const char* chunkName;
    const char* path;  // read at run time when the text is not built in
    const char* begin;
    const char* end;
};

#ifdef KIV_LUA_HALVES_EMBEDDED
#define KIV_HALF_TEXT(symbol) symbol##_begin, symbol##_end
#else
#define KIV_HALF_TEXT(symbol) nullptr, nullptr
#endif

const LuaHalf kHalves[] = {
    {"socket", "@socket.lua", KIV_LUA_HALVES_DIR "/socket.lua", KIV_HALF_TEXT(kiv_lua_half_socket)},
    {"mime", "@mime.lua", KIV_LUA_HALVES_DIR "/mime.lua", KIV_HALF_TEXT(kiv_lua_half_mime)},
    {"ltn12", "@ltn12.lua", KIV_LUA_HALVES_DIR "/ltn12.lua", KIV_HALF_TEXT(kiv_lua_half_ltn12)},
};

// package.preload loader: runs the half's chunk with the module name, as require would.
int LoadHalf(lua_State* L)
{
    const auto* half = static_cast<const LuaHalf*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int status = half->begin
        ? luaL_loadbuffer(L, half->begin, static_cast<size_t>(half->end - half->begin), half->chunkName)
        : luaL_loadfile(L, half->path);
    if (status != 0)
        return lua_error(L);
    lua_pushstring(L, half->module);
    lua_call(L, 1, 1);
    return 1;
}

// Leaves package[field] pushed, creating the tables that are missing.
void PushPackageTable(lua_State* L, const char* path)
{
    if (luaL_findtable(L, LUA_GLOBALSINDEX, path, 8) != nullptr)
        luaL_error(L, "%s is not a table", path);
}

// Pushes package.loaded[name], opening it with `opener` the first time.
void PushOpenedCore(lua_State* L, const char* name, lua_CFunction opener)
{
    PushPackageTable(L, "package.loaded");
    lua_getfield(L, -1, name);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        lua_pushcfunction(L, opener);
        lua_pushstring(L, name);
        lua_call(L, 1, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, name);
    }
    lua_remove(L, -2);
}

}  // namespace

int RegisterSocketModules(lua_State* L)
{
    PushPackageTable(L, "package.preload");
    lua_pushcfunction(L, luaopen_socket_core);
    lua_setfield(L, -2, "socket.core");
    lua_pushcfunction(L, luaopen_mime_core);
    lua_setfield(L, -2, "mime.core");
    lua_pushcfunction(L, luaopen_libkiv_mime_core);
    lua_setfield(L, -2, "libkiv.mime.core");
    for (const LuaHalf& half : kHalves)
    {
        lua_pushlightuserdata(L, const_cast<LuaHalf*>(&half));
        lua_pushcclosure(L, LoadHalf, 1);
        lua_setfield(L, -2, half.module);
    }
    lua_pop(L, 1);
    return 0;
}

int OpenSocketCore(lua_State* L)
{
    RegisterSocketModules(L);
    PushOpenedCore(L, "socket.core", luaopen_socket_core);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "socket");
    return 1;
}

int OpenMimeCore(lua_State* L)
{
    RegisterSocketModules(L);
    PushOpenedCore(L, "mime.core", luaopen_mime_core);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "mime");
    return 1;
}

int OpenSocketCores(lua_State* L)
{
    OpenSocketCore(L);
    OpenMimeCore(L);
    return 2;
}

}  // namespace kiv::lua

int luaopen_libkiv_mime_core(lua_State* L)
{
    return luaopen_mime_core(L);
}
