/*
 * Gives Lua scripts read access to the value formatters: a module looks records up by name, and a
 * class formats, parses and queries the record it returns. A marker in the state's globals makes
 * set-up happen once per state. Scripts hold pointers to the registry's own records, not copies,
 * so a record that is reset changes for them too.
 */
#include "product_common/formatters/kiv_value_formatters_lua.h"

#include <cstdio>
#include <exception>
#include <string>

#include "lua/kiv_lua_bind.h"
#include "product_common/formatters/kiv_formatter.h"

namespace kiv {

namespace {

const char kMarker[] = "__kiv_value_formatters_initialized";

// The raw read bypasses any metatable on the globals table, so a script's handler for undefined
// names is not run. Only a boolean true counts.
bool IsMarked(lua_State* L) {
    lua_pushstring(L, kMarker);
    lua_rawget(L, LUA_GLOBALSINDEX);
    const bool marked = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
    return marked;
}

// Objects are plain references to registry records, which live until the process ends.
Formatter* Record(const Formatter& f) { return const_cast<Formatter*>(&f); }

}  // namespace

// Exceptions end here with a line on stderr, so the caller is not told of a failure.
void InitValueFormattersLua(lua_State* L) {
    if (!L || IsMarked(L)) return;
    try {
        lua::Binding(L)
            .beginClass<Formatter>("KivValueFormatter")
            .addMethod("ValueToString",
                       [](Formatter* f, double value, double minimum, double maximum, double defaultValue) {
                           char text[1024] = {0};
                           f->format(value, minimum, maximum, defaultValue, text, sizeof text);
                           // Guards against a format function that fills the buffer without ending
                           // it; text beyond 1023 bytes is cut.
                           text[sizeof text - 1] = '\0';
                           return std::string(text);
                       })
            .addMethod("StringToValue",
                       [](Formatter* f, std::string text, double value, double minimum, double maximum,
                          double defaultValue) {
                           return f->parse(text.data(), text.size(), value, minimum, maximum, defaultValue);
                       })
            .addMethod("SupportsStringToValue", [](Formatter* f) { return f->SupportsStringToValue(); })
            .addMethod("GetMaxCharWidthHint",
                       [](Formatter* f) { return static_cast<double>(f->maxCharWidthHint); })
            .endClass()
            .beginModule("kivValueFormatters")
            .addFunction("get", [](const char* name) { return Record(Formatter::Get(name)); })
            .addFunction("exists", [](const char* name) { return Formatter::Exists(name); })
            .endModule();
        // Written last: if a binding throws, the state stays unmarked and a later call tries
        // again.
        lua_pushstring(L, kMarker);
        lua_pushboolean(L, 1);
        lua_rawset(L, LUA_GLOBALSINDEX);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught exception calling Lua from KivMultiParameterControllerLua::Init(): %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Caught exception calling Lua from KivMultiParameterControllerLua::Init(): %s\n",
                     "unknown exception");
    }
}

}  // namespace kiv
