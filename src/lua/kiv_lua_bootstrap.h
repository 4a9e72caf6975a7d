// Bootstrap of every Lua state: libraries, a few globals, then the product's support script,
// found beside the loaded module first and at the install path second.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <string>

#include "lua/kiv_lua_runtime.h"

// Process-wide: set when the plug-in object finds that its host is the standalone program.


// Install path of the support script; "$(NAME)" groups are replaced from the environment.
inline constexpr char kDefaultSupportScriptPath[] =
    "$(PROGRAMFILES)/Velkor Audio Works/Quorvelander DT-5/support.lua";

// Prepares the state (the caller holds its lock). Nothing fails out of it: a missing or broken
// support script leaves the state without the product's set-up, and its reason in the state
// (LuaScriptsError). False when the native side ran out of memory on the way: the state is then
// short of the set-up for that reason alone, which its owner should not take for a broken install.
bool LoadLuaSupportScript(lua_State* L, const char* supportPath, const char* prelude);

// Where the bootstrap looks besides the support path.
struct SupportScriptSources {
    ModulePaths module;            // its folder holds "<base name> Data"
    std::string developmentRoot;   // empty: no development tree
};
bool LoadLuaSupportScriptFrom(lua_State* L, const char* supportPath, const char* prelude,
                              const SupportScriptSources& sources);

// Why the product's scripts cannot run in this state, naming the file at fault; empty while
// nothing was found wrong. Caller holds the state's lock.
std::string LuaScriptsError(lua_State* L);
// Records the reason unless one is recorded already: the first failure is the cause of the
// ones that follow it. Caller holds the state's lock.
void SetLuaScriptsError(lua_State* L, const std::string& reason);
// The support script the bootstrap ran in this state; empty when none ran.
std::string LuaSupportScriptThatRan(lua_State* L);

// Development source tree compiled in (QV_DEV_ROOT); empty when there is none.
const char* LuaDevelopmentRoot();
