#include "lua/kiv_lua_kiv.h"

#include <string>

#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_whole_file.h"

namespace kiv::lua {

namespace {

// The sizes are only hints: a nonsensical one (negative, not a number) reserves nothing, and a
// huge one no more than 2^20 entries (16 MiB of array, 40 MiB of keyed part) instead of making
// the state reserve gigabytes; a table that needs more still grows.
constexpr lua_Number kLargestHint = 1048576.0;

int SizeHint(lua_State* L, int index) {
    const lua_Number v = luaL_optnumber(L, index, 0);
    if (!(v > 0)) return 0;   // NaN as well
    return v < kLargestHint ? int(v) : int(kLargestHint);
}

// kiv.createTable([arraySize [, recordSize]]) -> empty table
int CreateTable(lua_State* L) {
    const int arraySize = SizeHint(L, 1);
    const int recordSize = SizeHint(L, 2);
    lua_createtable(L, arraySize, recordSize);
    return 1;
}

// kiv.readFile(path [, maxBytes]) -> bytes, or nil and "<path>: <reason>". Only a regular file
// up to the limit (kiv::kLargestWholeFileBytes unless a smaller one is given) is read; a FIFO or
// device at the path is refused at once.
int ReadFile(lua_State* L) {
    // Arguments are checked before any C++ object lives: a bad one leaves by longjmp.
    const char* path = luaL_checkstring(L, 1);
    size_t limit = kLargestWholeFileBytes;
    const lua_Number asked = luaL_optnumber(L, 2, lua_Number(limit));
    if (asked >= 0 && asked < lua_Number(limit)) limit = size_t(asked);
    const WholeFileRead read = ReadRegularFile(path, limit);
    if (!read.Ok()) {
        lua_pushnil(L);
        lua_pushstring(L, read.error.c_str());
        return 2;
    }
    lua_pushlstring(L, read.bytes.data(), read.bytes.size());
    return 1;
}

// kiv.writeFile(path, bytes) -> true, or nil and "<path>: <reason>". A whole-file save
// (WriteFileAtomically): on failure the file keeps its old content; a read-only file is refused.
int WriteFile(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    size_t size = 0;
    const char* bytes = luaL_checklstring(L, 2, &size);
    const WholeFileWrite written = WriteFileAtomically(path, std::string_view(bytes, size));
    if (!written.Ok()) {
        lua_pushnil(L);
        lua_pushstring(L, written.error.c_str());
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

// kiv.pathKind(path) -> "file", "folder", "other" (a FIFO, a device, a socket) or nil when
// nothing is there; looks without opening, so it never waits on what it finds.
int PathKindOf(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    switch (KindOfPath(path)) {
        case PathKind::kRegularFile: lua_pushliteral(L, "file"); break;
        case PathKind::kFolder: lua_pushliteral(L, "folder"); break;
        case PathKind::kOther: lua_pushliteral(L, "other"); break;
        case PathKind::kMissing: lua_pushnil(L); break;
    }
    return 1;
}

}  // namespace

int OpenKiv(lua_State* L) {
    lua_createtable(L, 0, 4);
    const int module = lua_gettop(L);
    lua_pushcfunction(L, CreateTable);
    lua_setfield(L, module, "createTable");
    lua_pushcfunction(L, ReadFile);
    lua_setfield(L, module, "readFile");
    lua_pushcfunction(L, WriteFile);
    lua_setfield(L, module, "writeFile");
    lua_pushcfunction(L, PathKindOf);
    lua_setfield(L, module, "pathKind");
    PublishLuaModule(L, module, "kiv");
    return 1;
}

}  // namespace kiv::lua
