/*
 * Draws 16 random bytes, stamps the version and variant bits into them and prints them as text.
 * Lua and C++ callers share that routine and differ in how they report failure: Generate raises a
 * Lua error, NewUuidText returns an empty string.
 */
#include "kiv_lua_uuid.h"

#include "kiv_lua_util.h"

#include <cstdio>

namespace kiv::lua {

namespace {

// 36 characters and the terminator; false without randomness.
bool FormatNewUuid(char (&text)[37]) noexcept
{
    unsigned char b[16];
    if (!detail::FillRandom(b, sizeof b))
        return false;
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                  b[13], b[14], b[15]);
    return true;
}

int Generate(lua_State* L)
{
    char text[37];
    if (!FormatNewUuid(text))
        return luaL_error(L, "uuid.generate: no system randomness");
    lua_pushlstring(L, text, 36);
    return 1;
}

const luaL_Reg kUuidFunctions[] = {
    {"generate", Generate},
    {nullptr, nullptr},
};

// The local keeps only gsub's first result; returned directly, the replacement count would follow
// it.
const char kGenerateHexChunk[] =
    "function uuid.generateHex() local u = uuid.generate():gsub('%-', ''); return u; end";

}  // namespace

std::string NewUuidText()
{
    char text[37];
    return FormatNewUuid(text) ? std::string(text, 36) : std::string();
}

int OpenUuid(lua_State* L)
{
    // Must come before the chunk, which adds its function to the global table created here.
    luaL_register(L, "uuid", kUuidFunctions);
    // A failing chunk is ignored, like the other set-up chunks.
    if (luaL_loadstring(L, kGenerateHexChunk) != 0 || lua_pcall(L, 0, 0, 0) != 0)
        lua_pop(L, 1);
    return 1;
}

}  // namespace kiv::lua
