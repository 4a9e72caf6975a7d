#include "lua/kiv_lua_kiv.h"

#include "lua/kiv_lua_runtime.h"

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

}  // namespace

int OpenKiv(lua_State* L) {
    lua_createtable(L, 0, 1);
    const int module = lua_gettop(L);
    lua_pushcfunction(L, CreateTable);
    lua_setfield(L, module, "createTable");
    PublishLuaModule(L, module, "kiv");
    return 1;
}

}  // namespace kiv::lua
