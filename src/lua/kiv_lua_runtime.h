// Lua states of the product: owner, lock, library set-up, runtime globals and the native calls
// into a state.
//
// Every state has one lock, recorded in its registry under "GlobalLuaLock". Only
// LuaRunChunkLocked takes it itself; every other call into a state expects the caller to hold it.
// The recorded lock is the scripts' lock (kiv::MarkScriptsLock): whichever thread holds it runs
// in the "C" locale of its own while it does, so the scripts' number texts never follow the
// host's locale and the process's locale is never changed.
// None of the calls here lets a Lua error or a C++ exception reach the caller.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kiv_threads.h"

// One result of a chunk. kind: 0 nil, 1 boolean, 3 number, 4 string, -1 any other type.
struct LuaValue {
    int32_t kind = 0;
    std::string text;
    double number = 0.0;
    bool flag = false;
};

struct LuaChunkResult {
    std::vector<LuaValue> values;
    bool failed = false;
};

struct LockedLuaState {
    lua_State* state = nullptr;
    kiv::Lock lock = nullptr;
};

struct ModulePaths {
    std::string fullPath;   // of the program or library that holds this code
    std::string folder;     // no trailing separator
    std::string fileName;
    std::string baseName;   // file name up to its last "."
};

// A state with the standard allocator, its owner recorded and the global luaStatePointer set; no
// library opened. Null when no memory. An error outside every protected call (memory running out
// under a C API call from C++) is thrown as a C++ exception (std::bad_alloc for memory), never a
// panic that ends the process.
lua_State* NewLuaState(void* owner);
void CloseLuaState(lua_State* L);
void* GetLuaStateOwner(lua_State* L);

// Records the lock once and marks it as the scripts' lock; a second call changes nothing and
// says so on stderr.
void LuaSetLock(lua_State* L, kiv::Lock lock);
kiv::Lock LuaGetLock(lua_State* L);

// Makes the table at index the global `name` and package.loaded[name] (when the package
// library is open), as a module's opener does.
void PublishLuaModule(lua_State* L, int index, const char* name);

// Stock libraries, then InstallLuaRuntime as "libkiv"; each opener runs protected.
void OpenLuaLibraries(lua_State* L);
// Runtime globals and platform modules; a Lua C function (call it through Lua).
int InstallLuaRuntime(lua_State* L);

// Openers of the platform modules that live outside this library. Any left null is skipped.
// Each is called as a Lua function in protected mode and defines its global.
struct LuaRuntimeOpeners {
    lua_CFunction crypto = nullptr;
    lua_CFunction zlib = nullptr;
    lua_CFunction uuid = nullptr;        // also defines uuid.generateHex
    lua_CFunction socketCore = nullptr;  // defines the global `socket`
    lua_CFunction mimeCore = nullptr;    // defines the global `mime`
};
void SetLuaRuntimeOpeners(const LuaRuntimeOpeners& openers);

// Enters the lock, runs "local arg = {...};\n" .. chunk and collects its results. Errors are
// printed as "Error: %s\n" on stderr and give failed with no values.
LuaChunkResult LuaRunChunkLocked(const LockedLuaState& locked, const std::string& chunk);

// Runs the chunk protected; leaves exactly n more slots on the stack (results, or on failure
// the message followed by nils; nothing when n is 0).
bool LuaDoString(lua_State* L, const char* chunk, int n);

// Pushes exactly one value: _G[name], or _G[tableName][name] (the non-table itself when
// _G[tableName] is not a table). True when a function was pushed.
bool LuaGetFunction(lua_State* L, const char* name, const char* tableName);
// Looks up as LuaGetFunction and calls without arguments; results stay; errors are dropped.
bool LuaCallFunction(lua_State* L, const char* name, const char* tableName, int nresults);
// Protected call of the function below nargs arguments; the error message is dropped.
bool LuaProtectedCall(lua_State* L, int nargs, int nresults);
// Pushes one value: the global, or the walk "a.b.c" stopped at the first nil.
void LuaPushGlobalByPath(lua_State* L, const char* path);

void SplitPath(const std::string& path, std::string& folder, std::string& fileName);
ModulePaths GetModulePaths();
ModulePaths ModulePathsOf(const std::string& fullPath);
// "MODULEPATH", "MODULENAME", "MODULEBASENAME": pushes the value and returns true.
bool GetModuleEnvironmentValue(lua_State* L, const char* upperName);

// The debugger output of debugPrint and the utf8 module: stderr unless a handler is set.
using DebugOutputHandler = void (*)(const char* text);
void SetDebugOutputHandler(DebugOutputHandler handler);   // null restores stderr
void DebugOutput(const char* text);
