/*
 * Provides two independent primitives: strings whose lifetime Lua's collector controls through a
 * shared metatable, and raw buffers filled by calling getrandom(2) until they are complete.
 */
#include "kiv_lua_util.h"

#include <sys/random.h>

#include <cerrno>
#include <new>

namespace kiv::lua::detail {

namespace {

const char kStringBoxMeta[] = "kiv.lua_modules.StringBox";

int StringBoxGc(lua_State* L)
{
    auto* box = static_cast<std::string*>(lua_touserdata(L, 1));
    if (box)
        box->~basic_string();
    return 0;
}

}  // namespace

std::string* NewStringBox(lua_State* L)
{
    void* memory = lua_newuserdata(L, sizeof(std::string));
    // Construct before the metatable is attached so __gc never sees raw memory.
    auto* box = new (memory) std::string();
    // True only for the first box in a Lua state; later boxes get the registered metatable back
    // with __gc already set.
    if (luaL_newmetatable(L, kStringBoxMeta))
    {
        lua_pushcfunction(L, StringBoxGc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    return box;
}

bool FillRandom(void* buffer, std::size_t size) noexcept
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0)
    {
        // A call may return fewer bytes than asked, so the loop goes on from where the last one
        // stopped.
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace kiv::lua::detail
