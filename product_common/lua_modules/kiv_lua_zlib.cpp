/*
 * Compresses and expands byte strings entirely in memory. For non-empty input a call creates a
 * StreamBox userdata, initialises zlib in it, runs the coding loop, ends the stream and pushes the
 * result. The box's kind records which zlib end function is still owed, so it is set only after a
 * successful init and reset once the stream has ended. EndStream serves the paths that finish in
 * order, StreamGc those where a Lua error unwinds first.
 */
#include "kiv_lua_zlib.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace kiv::lua {

namespace {

const char kStreamMeta[] = "kiv.zlib.Stream";
constexpr size_t kInflatePiece = 65536;
// Argument, stream and buffer sit below the pieces; joining at 19 pieces
// keeps the stack within the 20 free slots a C function is guaranteed.
constexpr int kMaxPieces = 19;

// The z_stream lives in a userdata so that a Lua error (longjmp) never leaks zlib's state.
struct StreamBox
{
    z_stream stream;
    enum class Kind { none, deflate, inflate } kind;
};

int StreamGc(lua_State* L)
{
    auto* box = static_cast<StreamBox*>(lua_touserdata(L, 1));
    if (box && box->kind == StreamBox::Kind::deflate)
        deflateEnd(&box->stream);
    else if (box && box->kind == StreamBox::Kind::inflate)
        inflateEnd(&box->stream);
    if (box)
        box->kind = StreamBox::Kind::none;
    return 0;
}

StreamBox* NewStreamBox(lua_State* L)
{
    auto* box = static_cast<StreamBox*>(lua_newuserdata(L, sizeof(StreamBox)));
    // zlib reads zalloc, zfree and opaque during init, and null there selects its default
    // allocator. For inflate, the cleared next_in and avail_in also mean that no input is present
    // yet.
    std::memset(box, 0, sizeof(StreamBox));
    box->kind = StreamBox::Kind::none;
    if (luaL_newmetatable(L, kStreamMeta))
    {
        lua_pushcfunction(L, StreamGc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    return box;
}

void EndStream(StreamBox* box)
{
    if (box->kind == StreamBox::Kind::deflate)
        deflateEnd(&box->stream);
    else if (box->kind == StreamBox::Kind::inflate)
        inflateEnd(&box->stream);
    box->kind = StreamBox::Kind::none;
}

uInt ChunkOf(size_t remaining)
{
    return static_cast<uInt>(std::min<size_t>(remaining, UINT_MAX));
}

int Compress(lua_State* L)
{
    size_t length = 0;
    const char* data = luaL_checklstring(L, 1, &length);
    const bool gzip = lua_toboolean(L, 2) != 0;
    // Empty input gives empty output with no zlib header; Decompress mirrors this, so the pair
    // still round-trips.
    if (length == 0)
    {
        lua_pushliteral(L, "");
        return 1;
    }

    StreamBox* box = NewStreamBox(L);
    // Window bits 15 produce a zlib wrapper; adding 16 produces a gzip one.
    const int init = deflateInit2(&box->stream, 9, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    if (init != Z_OK)
        return luaL_error(L, "zlib initialization error %d", init);
    box->kind = StreamBox::Kind::deflate;

    const uLong bound = deflateBound(&box->stream, static_cast<uLong>(length));
    auto* out = static_cast<Bytef*>(lua_newuserdata(L, bound));

    // One pass into a buffer sized in advance; inputs beyond 4 GiB go in slices.
    z_stream& s = box->stream;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    size_t remaining = length;
    s.next_out = out;
    size_t outLeft = bound;
    int result = Z_OK;
    do
    {
        // Example with 5 GiB: the first slice of 4294967295 bytes leaves 1073741825, so deflate
        // runs with Z_NO_FLUSH. If it takes the whole slice, the second one leaves 0 and Z_FINISH
        // leads to Z_STREAM_END, which ends the loop.
        s.avail_in = ChunkOf(remaining);
        remaining -= s.avail_in;
        s.avail_out = ChunkOf(outLeft);
        const uInt outBefore = s.avail_out;
        result = deflate(&s, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
        outLeft -= outBefore - s.avail_out;
        remaining += s.avail_in;  // whatever deflate did not take
    } while (result == Z_OK);

    if (result != Z_STREAM_END)
    {
        EndStream(box);
        return luaL_error(L, "zlib deflate error %d", result);
    }
    const size_t produced = bound - outLeft;
    EndStream(box);
    lua_pushlstring(L, reinterpret_cast<const char*>(out), produced);
    return 1;
}

int Decompress(lua_State* L)
{
    size_t length = 0;
    const char* data = luaL_checklstring(L, 1, &length);
    lua_settop(L, 1);
    if (length == 0)
    {
        lua_pushliteral(L, "");
        return 1;
    }

    luaL_checkstack(L, kMaxPieces + 3, "zlib.decompress");
    StreamBox* box = NewStreamBox(L);
    auto* piece = static_cast<Bytef*>(lua_newuserdata(L, kInflatePiece));
    // The argument is at index 1, the stream at 2 and the buffer at 3, so the first piece lands at
    // 4.
    const int firstPiece = lua_gettop(L) + 1;

    // Window bits 15 plus 32 make zlib detect a zlib or gzip header itself, so no format flag is
    // needed.
    const int init = inflateInit2(&box->stream, 47);
    if (init != Z_OK)
        return luaL_error(L, "zlib initialization error %d", init);
    box->kind = StreamBox::Kind::inflate;

    z_stream& s = box->stream;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    size_t remaining = length;
    for (;;)
    {
        s.avail_in = ChunkOf(remaining);
        remaining -= s.avail_in;
        s.next_out = piece;
        s.avail_out = kInflatePiece;
        // Input that stops early ends in Z_BUF_ERROR once no progress is possible, so it raises an
        // error instead of returning a partial result.
        const int result = inflate(&s, Z_NO_FLUSH);
        remaining += s.avail_in;
        if (result != Z_OK && result != Z_STREAM_END)
        {
            EndStream(box);
            return luaL_error(L, "zlib inflate error %d", result);
        }
        lua_pushlstring(L, reinterpret_cast<const char*>(piece), kInflatePiece - s.avail_out);
        // At stack top 22 there are 22 - 4 + 1 = 19 pieces; they fold into one string at index 4,
        // which counts as the first piece of the next batch.
        if (lua_gettop(L) - firstPiece + 1 >= kMaxPieces)
            lua_concat(L, kMaxPieces);
        if (result == Z_STREAM_END)
            break;
    }
    EndStream(box);
    lua_concat(L, lua_gettop(L) - firstPiece + 1);
    return 1;
}

const luaL_Reg kZlibFunctions[] = {
    {"compress", Compress},
    {"decompress", Decompress},
    {nullptr, nullptr},
};

}  // namespace

int OpenZlib(lua_State* L)
{
    luaL_register(L, "zlib", kZlibFunctions);
    return 1;
}

}  // namespace kiv::lua
