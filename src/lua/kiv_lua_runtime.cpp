#include "lua/kiv_lua_runtime.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_kiv.h"
#include "lua/kiv_lua_utf8.h"
#include "platform/kiv_thread_locale.h"

namespace {

const char kOwnerKey = 0;   // its address is the registry key of the owner entry
const char kLockKey[] = "GlobalLuaLock";
// The io library's standard files answer a close with this text, a string made anew unless one
// like it lives: closing the state calls each file's collector, which asks for it after the
// scripts' references are gone. Kept alive in the registry from the state's making, it is found
// then instead, and the close of an instance allocates nothing for it.
const char kStandardFileCloseText[] = "cannot close standard file";
const char kStandardFileCloseKey = 0;   // its address is the registry key of that text
// Lua's message for an allocation that failed.
const char kOutOfMemoryText[] = "not enough memory";

std::mutex gOpenersMutex;
LuaRuntimeOpeners gOpeners;

std::atomic<DebugOutputHandler> gDebugOutput{nullptr};

// Compiles and runs a chunk protected; a failure is dropped. Leaves the stack as it was.
void RunQuiet(lua_State* L, const char* chunk) {
    const int top = lua_gettop(L);
    if (luaL_loadstring(L, chunk) == 0) lua_pcall(L, 0, 0, 0);
    lua_settop(L, top);
}

// Calls a C function protected with one optional string argument; a failure is dropped.
void CallQuiet(lua_State* L, lua_CFunction f, const char* argument) {
    if (!f) return;
    const int top = lua_gettop(L);
    lua_pushcfunction(L, f);
    if (argument) lua_pushstring(L, argument);
    lua_pcall(L, argument ? 1 : 0, 0, 0);
    lua_settop(L, top);
}

void SetGlobalFunction(lua_State* L, const char* name, lua_CFunction f) {
    lua_pushstring(L, name);
    lua_pushcfunction(L, f);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

// ---- runtime globals ----

int Msleep(lua_State* L) {
    const lua_Integer ms = luaL_checkinteger(L, 1);
    kiv::SleepMilliseconds(ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    return 0;
}

int Timestamp(lua_State* L) {
    lua_pushnumber(L, kiv::GetTimeInSeconds());
    return 1;
}

int CTraceback(lua_State* L) {
    lua_pushliteral(L, "traceback not supported on Windows");
    return 1;
}

int StringToPtr(lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    void* p = nullptr;
    if (std::sscanf(text, "%p", &p) != 1) p = nullptr;
    lua_pushlightuserdata(L, p);
    return 1;
}

int PtrToString(lua_State* L) {
    luaL_checktype(L, 1, LUA_TLIGHTUSERDATA);
    char text[64];
    std::snprintf(text, sizeof text, "%p", lua_touserdata(L, 1));
    lua_pushstring(L, text);
    return 1;
}

int PcallLocked(lua_State* L) {
    luaL_checktype(L, 1, LUA_TLIGHTUSERDATA);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_remove(L, 1);
    const int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    lua_pushboolean(L, status == 0);
    lua_insert(L, 1);
    return lua_gettop(L);
}

const char kDebugPrintChunk[] =
    "local s = '' for i = 1, select('#', ...) do s = s .. tostring((select(i, ...))) .. '\\t' end "
    "return s .. '\\n'";

int DebugPrint(lua_State* L) {
    const int n = lua_gettop(L);
    if (luaL_loadbuffer(L, kDebugPrintChunk, sizeof kDebugPrintChunk - 1, "=debugPrint") != 0) {
        DebugOutput(lua_isstring(L, -1) ? lua_tostring(L, -1) : "error in debug_print");
        return 0;
    }
    lua_insert(L, 1);
    if (lua_pcall(L, n, 1, 0) != 0) {
        DebugOutput(lua_isstring(L, -1) ? lua_tostring(L, -1) : "error in debug_print");
        return 0;
    }
    DebugOutput(lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error in debug_print");
    return 0;
}

int IsDebugBuild(lua_State* L) {
    lua_pushboolean(L, 0);
    return 1;
}

int GetBitness(lua_State* L) {
    lua_pushinteger(L, 64);
    return 1;
}

int GetProcessorFamily(lua_State* L) {
    lua_pushliteral(L, "Intel");
    return 1;
}

// The scripts' locale is "C" on every thread that runs them (the lock's holders, see LuaSetLock),
// and the process's belongs to the host. So os.setlocale changes nothing: it answers "C" to a
// query or a request for "C", and fails (nil) as the C library does for any other locale.
int ScriptsSetLocale(lua_State* L) {
    static const char* const kCategories[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
    const char* name = luaL_optstring(L, 1, nullptr);
    luaL_checkoption(L, 2, "all", kCategories);
    if (!name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) lua_pushliteral(L, "C");
    else lua_pushnil(L);
    return 1;
}

void ReplaceSetLocale(lua_State* L) {
    lua_pushliteral(L, "os");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1)) {
        lua_pushliteral(L, "setlocale");
        lua_pushcfunction(L, ScriptsSetLocale);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

// Native modules stay out of the plug-in: a require never loads a shared object (the stock
// C loaders would search the host's current folder among others).
const char kNoNativeModulesChunk[] =
    "package.loadlib = function() return nil, 'dynamic libraries not enabled; check your Lua "
    "installation', 'absent' end "
    "package.loaders[3] = nil package.loaders[4] = nil";

const char kLibkivChunk[] =
    "libkiv = { utf8 = utf8, crypto = crypto, zlib = zlib, uuid = uuid, socket = socket, mime = mime }";

const char kPackageLoadedChunk[] =
    "package.loaded['libkiv.utf8'] = utf8 "
    "package.loaded['libkiv.crypto'] = crypto "
    "package.loaded['libkiv.zlib'] = zlib "
    "package.loaded['libkiv.uuid'] = uuid "
    "package.loaded['libkiv.socket.core'] = socket "
    "package.loaded['libkiv.mime.core'] = mime "
    "package.loaded.socket = nil "
    "package.loaded.mime = nil";

// ---- protected look-ups ----

// (name, tableName or nil) -> value, whether the value came from the final look-up.
int GetFunctionHelper(lua_State* L) {
    if (lua_isnil(L, 2)) {
        lua_pushvalue(L, 1);
        lua_gettable(L, LUA_GLOBALSINDEX);
        lua_pushboolean(L, 1);
        return 2;
    }
    lua_pushvalue(L, 2);
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1)) {
        lua_pushboolean(L, 0);
        return 2;
    }
    lua_pushvalue(L, 1);
    lua_gettable(L, -2);
    lua_pushboolean(L, 1);
    return 2;
}

int PushByPathHelper(lua_State* L) {
    const char* start = lua_tostring(L, 1);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    for (;;) {
        const char* dot = std::strchr(start, '.');
        lua_pushlstring(L, start, dot ? static_cast<size_t>(dot - start) : std::strlen(start));
        lua_gettable(L, -2);
        lua_remove(L, -2);
        if (!dot || lua_isnil(L, -1)) return 1;
        start = dot + 1;
    }
}

// Lua ends the process when an error is raised outside every protected call, as when memory runs
// out under a C API call made straight from C++. The panic raises it as a C++ exception instead,
// for the C++ caller to unwind to whoever refuses the host's call. Lua has reset the state's stack
// and left no protected call behind (there was none), so only its own C frames, which hold
// nothing, are left by the unwinding.
[[noreturn]] int ThrowOutsideProtectedCall(lua_State* L) {
    // Only a string is read: converting a number would allocate, and fail again.
    const bool text = lua_type(L, -1) == LUA_TSTRING;
    size_t n = 0;
    const char* message = text ? lua_tolstring(L, -1, &n) : nullptr;
    if (!message || std::strcmp(message, kOutOfMemoryText) == 0) throw std::bad_alloc();
    throw std::runtime_error(std::string("Lua error outside a protected call: ").append(message, n));
}

void PrintError(lua_State* L) {
    std::string message;
    try {
        message = kiv::lua::ErrorText(L, -1);
    } catch (...) {
        message = "not enough memory";
    }
    std::fprintf(stderr, "Error: %s\n", message.c_str());
}

}  // namespace

// -------------------------------------------------------------------------------------------

lua_State* NewLuaState(void* owner) {
    lua_State* L = luaL_newstate();
    if (!L) return nullptr;
    lua_atpanic(L, ThrowOutsideProtectedCall);
    try {
        lua_pushlightuserdata(L, const_cast<char*>(&kOwnerKey));
        lua_pushlightuserdata(L, owner);
        lua_rawset(L, LUA_REGISTRYINDEX);
        lua_pushliteral(L, "luaStatePointer");
        lua_pushlightuserdata(L, L);
        lua_rawset(L, LUA_GLOBALSINDEX);
        lua_pushlightuserdata(L, const_cast<char*>(&kStandardFileCloseKey));
        lua_pushstring(L, kStandardFileCloseText);
        lua_rawset(L, LUA_REGISTRYINDEX);
        kiv::lua::MainThread(L);
    } catch (...) {
        lua_close(L);
        return nullptr;
    }
    return L;
}

void CloseLuaState(lua_State* L) {
    if (L) lua_close(L);
}

void* GetLuaStateOwner(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kOwnerKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    void* owner = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return owner;
}

kiv::Lock LuaGetLock(lua_State* L) {
    if (!L) return nullptr;
    lua_pushstring(L, kLockKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    kiv::Lock lock = lua_islightuserdata(L, -1) ? static_cast<kiv::Lock>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return lock;
}

void LuaSetLock(lua_State* L, kiv::Lock lock) {
    const kiv::Lock current = LuaGetLock(L);
    if (current) {
        std::fputs(current == lock ? "LuaSetLock error: called twice with the same mutex handle\n"
                                   : "LuaSetLock error: called twice with different mutex handles\n",
                   stderr);
        return;
    }
    // Every entry into the state holds this lock: each holder runs the scripts in a "C" locale
    // of its own thread, and the host's process locale is never touched.
    kiv::MarkScriptsLock(lock);
    lua_pushstring(L, kLockKey);
    lua_pushlightuserdata(L, lock);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void SetLuaRuntimeOpeners(const LuaRuntimeOpeners& openers) {
    std::lock_guard<std::mutex> guard(gOpenersMutex);
    gOpeners = openers;
}

void PublishLuaModule(lua_State* L, int index, const char* name) {
    const int table = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + 1 + index : index;
    lua_pushstring(L, name);
    lua_pushvalue(L, table);
    lua_rawset(L, LUA_GLOBALSINDEX);
    lua_pushliteral(L, "package");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaded");
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, table);
            lua_setfield(L, -2, name);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

void OpenLuaLibraries(lua_State* L) {
    CallQuiet(L, luaopen_base, "");
    CallQuiet(L, luaopen_package, LUA_LOADLIBNAME);
    CallQuiet(L, luaopen_table, LUA_TABLIBNAME);
    CallQuiet(L, luaopen_io, LUA_IOLIBNAME);
    CallQuiet(L, luaopen_os, LUA_OSLIBNAME);
    CallQuiet(L, luaopen_string, LUA_STRLIBNAME);
    CallQuiet(L, luaopen_math, LUA_MATHLIBNAME);
    CallQuiet(L, luaopen_debug, LUA_DBLIBNAME);
    RunQuiet(L, kNoNativeModulesChunk);
    CallQuiet(L, InstallLuaRuntime, "libkiv");
}

int InstallLuaRuntime(lua_State* L) {
    LuaRuntimeOpeners openers;
    {
        std::lock_guard<std::mutex> guard(gOpenersMutex);
        openers = gOpeners;
    }
    ReplaceSetLocale(L);
    SetGlobalFunction(L, "msleep", Msleep);
    SetGlobalFunction(L, "timestamp", Timestamp);
    SetGlobalFunction(L, "c_traceback", CTraceback);
    SetGlobalFunction(L, "stringToPtr", StringToPtr);
    SetGlobalFunction(L, "ptrToString", PtrToString);
    SetGlobalFunction(L, "pcallLocked", PcallLocked);
    CallQuiet(L, kiv::lua::OpenUtf8, nullptr);
    RunQuiet(L, "utf8.replaceBuiltIns()");
    CallQuiet(L, openers.crypto, nullptr);
    CallQuiet(L, openers.zlib, nullptr);
    CallQuiet(L, kiv::lua::OpenKiv, nullptr);
    CallQuiet(L, openers.uuid, nullptr);
    CallQuiet(L, openers.socketCore, nullptr);
    CallQuiet(L, openers.mimeCore, nullptr);
    SetGlobalFunction(L, "debugPrint", DebugPrint);
    SetGlobalFunction(L, "isDebugBuild", IsDebugBuild);
    SetGlobalFunction(L, "getBitness", GetBitness);
    SetGlobalFunction(L, "getProcessorFamily", GetProcessorFamily);
    RunQuiet(L, kLibkivChunk);
    RunQuiet(L, kPackageLoadedChunk);
    return 0;
}

LuaChunkResult LuaRunChunkLocked(const LockedLuaState& locked, const std::string& chunk) {
    LuaChunkResult result;
    lua_State* L = locked.state;
    if (!L) {
        result.failed = true;
        return result;
    }
    kiv::ScopedLock guard(locked.lock);
    const int top = lua_gettop(L);
    try {
        const std::string text = "local arg = {...};\n" + chunk;
        if (luaL_loadbuffer(L, text.data(), text.size(), text.c_str()) != 0 ||
            lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
            PrintError(L);
            lua_settop(L, top);
            result.failed = true;
            return result;
        }
        for (int i = top + 1; i <= lua_gettop(L); ++i) {
            LuaValue value;
            switch (lua_type(L, i)) {
            case LUA_TNIL: value.kind = 0; break;
            case LUA_TBOOLEAN:
                value.kind = 1;
                value.flag = lua_toboolean(L, i) != 0;
                break;
            case LUA_TNUMBER:
                value.kind = 3;
                value.number = lua_tonumber(L, i);
                break;
            case LUA_TSTRING: {
                value.kind = 4;
                size_t n = 0;
                const char* s = lua_tolstring(L, i, &n);
                value.text.assign(s, n);
                break;
            }
            default: value.kind = -1; break;
            }
            result.values.push_back(std::move(value));
        }
    } catch (...) {
        result.values.clear();
        result.failed = true;
    }
    lua_settop(L, top);
    return result;
}

bool LuaDoString(lua_State* L, const char* chunk, int n) {
    int status = luaL_loadstring(L, chunk);
    if (status == 0) status = lua_pcall(L, 0, n, 0);
    if (status == 0) return true;
    if (n == 0) {
        lua_pop(L, 1);
    } else if (n > 1) {
        lua_checkstack(L, n);
        for (int i = 1; i < n; ++i) lua_pushnil(L);
    }
    return false;
}

namespace {

// The look-up of LuaGetFunction as raw reads, when neither the global table nor the named table
// has a metatable: then no script code runs and nothing can raise, so no protected call (and no
// new closure for it) is needed. Pushes one value as LuaGetFunction does; false, with nothing
// pushed, when a metatable asks for the protected look-up.
bool RawGetFunction(lua_State* L, const char* name, const char* tableName, bool* found) {
    if (lua_getmetatable(L, LUA_GLOBALSINDEX)) {
        lua_pop(L, 1);
        return false;
    }
    if (!tableName) {
        lua_pushstring(L, name);
        lua_rawget(L, LUA_GLOBALSINDEX);
        *found = lua_isfunction(L, -1);
        return true;
    }
    lua_pushstring(L, tableName);
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1)) {
        *found = false;   // the value that is not a table stays, as the protected look-up leaves it
        return true;
    }
    if (lua_getmetatable(L, -1)) {
        lua_pop(L, 2);
        return false;
    }
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    *found = lua_isfunction(L, -1);
    return true;
}

}  // namespace

bool LuaGetFunction(lua_State* L, const char* name, const char* tableName) {
    bool found = false;
    if (RawGetFunction(L, name, tableName, &found)) return found;
    lua_pushcfunction(L, GetFunctionHelper);
    lua_pushstring(L, name);
    if (tableName) lua_pushstring(L, tableName);
    else lua_pushnil(L);
    if (lua_pcall(L, 2, 2, 0) != 0) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return false;
    }
    const bool looked = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return looked && lua_isfunction(L, -1);
}

bool LuaCallFunction(lua_State* L, const char* name, const char* tableName, int nresults) {
    if (!LuaGetFunction(L, name, tableName)) return false;
    if (lua_pcall(L, 0, nresults, 0) != 0) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

bool LuaProtectedCall(lua_State* L, int nargs, int nresults) {
    if (lua_pcall(L, nargs, nresults, 0) != 0) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

void LuaPushGlobalByPath(lua_State* L, const char* path) {
    lua_pushcfunction(L, PushByPathHelper);
    lua_pushstring(L, path ? path : "");
    if (lua_pcall(L, 1, 1, 0) != 0) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

// -------------------------------------------------------------------------------------------

void SplitPath(const std::string& path, std::string& folder, std::string& fileName) {
    folder.clear();
    fileName.clear();
    if (path.empty() || path == "/") return;
    std::string trimmed = path;
    if (trimmed.back() == '/' || trimmed.back() == '\\') trimmed.pop_back();
    const size_t sep = trimmed.find_last_of("/\\");
    if (sep == std::string::npos) {
        fileName = trimmed;
        return;
    }
    folder = sep == 0 ? std::string("/") : trimmed.substr(0, sep);
    fileName = trimmed.substr(sep + 1);
}

ModulePaths ModulePathsOf(const std::string& fullPath) {
    ModulePaths paths;
    if (fullPath.empty()) return paths;
    paths.fullPath = fullPath;
    SplitPath(fullPath, paths.folder, paths.fileName);
    const size_t dot = paths.fileName.find_last_of('.');
    paths.baseName = dot == std::string::npos ? paths.fileName : paths.fileName.substr(0, dot);
    return paths;
}

ModulePaths GetModulePaths() {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&GetModulePaths), &info, reinterpret_cast<void**>(&map),
                 RTLD_DL_LINKMAP))
        return {};
    std::string path;
    // The main program has no name in its link map; dladdr then answers argv[0].
    const bool mainProgram = map && map->l_name && map->l_name[0] == '\0';
    if (mainProgram || !info.dli_fname) {
        char buffer[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n <= 0) return {};
        path.assign(buffer, static_cast<size_t>(n));
    } else if (info.dli_fname[0] == '/') {
        path = info.dli_fname;
    } else {
        char* resolved = realpath(info.dli_fname, nullptr);
        if (!resolved) return {};
        path = resolved;
        std::free(resolved);
    }
    return ModulePathsOf(path);
}

bool GetModuleEnvironmentValue(lua_State* L, const char* upperName) {
    const bool folder = std::strcmp(upperName, "MODULEPATH") == 0;
    const bool name = std::strcmp(upperName, "MODULENAME") == 0;
    const bool base = std::strcmp(upperName, "MODULEBASENAME") == 0;
    if (!folder && !name && !base) return false;
    const ModulePaths paths = GetModulePaths();
    const std::string& value = folder ? paths.folder : name ? paths.fileName : paths.baseName;
    lua_pushlstring(L, value.data(), value.size());
    return true;
}

void SetDebugOutputHandler(DebugOutputHandler handler) { gDebugOutput.store(handler); }

void DebugOutput(const char* text) {
    if (DebugOutputHandler handler = gDebugOutput.load()) {
        handler(text);
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}
