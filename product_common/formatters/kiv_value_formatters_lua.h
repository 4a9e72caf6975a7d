// The formatter registry for scripts: the class KivValueFormatter over a registry record and
// the global table kivValueFormatters (get, exists). Call with the state's Lua lock held.
#pragma once

#include <lua.hpp>

namespace kiv {

// Once per state (marked by the global "__kiv_value_formatters_initialized"); a failure
// prints a line on stderr and leaves the state unmarked, so a later call tries again.
void InitValueFormattersLua(lua_State* L);

}  // namespace kiv
