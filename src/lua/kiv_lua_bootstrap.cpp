#include "platform/kiv_gui_system.h"
#include "lua/kiv_lua_bootstrap.h"
#include "platform/kiv_registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#ifndef QV_DEV_ROOT
#define QV_DEV_ROOT ""
#endif



namespace {

// Runs a chunk with string arguments, protected; true when it ran and its first result is true.
// Errors are dropped.
bool RunChunk(lua_State* L, const char* chunk, std::initializer_list<const std::string*> args) {
    const int top = lua_gettop(L);
    bool result = false;
    if (luaL_loadstring(L, chunk) == 0) {
        lua_checkstack(L, static_cast<int>(args.size()) + 1);
        for (const std::string* a : args) lua_pushlstring(L, a->data(), a->size());
        if (lua_pcall(L, static_cast<int>(args.size()), 1, 0) == 0) result = lua_toboolean(L, -1) != 0;
    }
    lua_settop(L, top);
    return result;
}

// Puts the product scripts of a development tree on the search path. Argument: the root.
const char kDevelopmentChunk[] = R"lua(
local root = ...
if not PRODUCT_DIRECTORY then return false end
if root == nil or root == '' then return false end
root = root:gsub('\\', '/')
local product = root .. '/products/' .. PRODUCT_DIRECTORY
local appInfo = product .. '/lua/shared/app_info.lua'
local platform = root .. '/src/lua_common/platform.lua'
local scripts = product .. '/lua'
local sources = LUA_SRC_SOURCE_PATHS
if sources == nil or sources == '' then
  sources = 'src/lua_common/?.lua;'
  io.stderr:write('Missing LUA_SRC_SOURCE_PATHS global variable. Using ', sources, ' instead.')
end
local shared = ''
for entry in sources:gmatch('[^;]+') do shared = shared .. root .. '/' .. entry .. ';' end
local searchPath = scripts .. '/?.lua;' .. scripts .. '/gui/?.lua;' .. scripts .. '/synth/?.lua;'
  .. scripts .. '/shared/?.lua;' .. shared
local f = io.open(appInfo, 'r')
if not f then return false end
f:close()
f = io.open(platform, 'r')
if not f then print('yoopsi') return false end
f:close()
package.path = searchPath .. package.path
DEV_ROOT = root
PRODUCT_ROOT = product
return true
)lua";

// Finds and runs the support script. Arguments: resource folder, resource path, support path,
// and a function giving the data folder beside the installed engine file that the installer
// recorded (or nil), asked only when the other places hold no script, then the error codes of an
// open that found nothing there (no file, a path through a file, a folder). They arrive as values,
// never as program text, so no folder name can change the chunk.
// Returns the path of the script that ran; raises the reason when none could.
const char kSearchChunk[] = R"lua(
local resourceFolder, resourcePath, supportPath, recordedFolder, absent, notFolder, aFolder = ...
-- The first place that holds a file the system would not open (no descriptor free, no access):
-- that reason, not an absence, is why no script ran.
local unopened
local function tryLoad(path)
  local f, why, code = io.open(path, 'rb')
  if not f then
    if code ~= absent and code ~= notFolder and code ~= aFolder then unopened = unopened or why end
    return false
  end
  local text = f:read('*a')
  f:close()
  local chunk, why = loadstring(text, '@' .. path)
  if not chunk then
    -- Lua shortens a long file name in its message to its last characters: the whole name says
    -- which install is at fault.
    local head, rest = why:match('^(.-)(:%d+:.*)$')
    if head and (head == path or (head:sub(1, 3) == '...' and path:sub(-(#head - 3)) == head:sub(4))) then
      why = path .. rest
    end
    error(why, 0)
  end
  chunk(path)
  return true
end
local function compiled(path) return (path:gsub('%.lua', '.lbin')) end
local fileName = resourcePath:match('[^/]*$')
supportPath = supportPath:gsub('$%b()', function(group) return os.getenv(group:sub(3, -2)) end)
local candidates = {
  {compiled(resourcePath), resourceFolder}, {resourcePath, resourceFolder},
  {compiled(supportPath)}, {supportPath},
}
local tried = {}
local function search()
  for _, candidate in ipairs(candidates) do
    local path, folder = candidate[1], candidate[2]
    if not tried[path] then
      tried[#tried + 1], tried[path] = path, true
      if tryLoad(path) then
        if folder then
          rawset(_G, 'CUSTOM_RESOURCE_DIRECTORY', folder)
          print('Loading Lua code and assets from ' .. folder .. '.')
        end
        return path
      end
    end
  end
end
local found = search()
if found then return found end
local recorded = recordedFolder and recordedFolder()
if recorded then
  local path = recorded .. '/' .. fileName
  candidates = {{compiled(path), recorded}, {path, recorded}}
  found = search()
  if found then return found end
end
if unopened then error('the support script could not be opened: ' .. unopened, 0) end
error('no support script in any of these places:\n  ' .. table.concat(tried, '\n  '), 0)
)lua";

// The product's key in the registry stand-in, and its value naming the folder the engine files
// were installed in (scripts/install.sh writes it for the VST2 proxy, which loads the effect
// engine from there).
const char kInstallRegistryKey[] = "SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5";
const char kEngineFolderValue[] = "VST64Folder";

// Lua: the data folder beside the installed engine file that the installer recorded, or nil.
// Upvalue: the module's base name. The proxy's engine runs from a private copy of that file, with
// nothing beside it, and the install root compiled into the build need not be where the
// installer put the files: the record says where they are.
int RecordedEngineDataFolder(lua_State* L) {
    const std::optional<std::string> folder =
        kiv::ReadRegistryValue(kiv::RegistryRoot::LocalMachine, kInstallRegistryKey, kEngineFolderValue);
    if (!folder || folder->empty()) return 0;
    size_t n = 0;
    const char* baseName = lua_tolstring(L, lua_upvalueindex(1), &n);
    const std::string data = *folder + "/" + std::string(baseName ? baseName : "", n) + " Data";
    lua_pushlstring(L, data.data(), data.size());
    return 1;
}

// Registry keys of what the bootstrap and the state's owners found.
const char kScriptsErrorKey[] = "KivScriptsError";
const char kSupportScriptKey[] = "KivSupportScript";

void SetRegistryText(lua_State* L, const char* key, const std::string& text) {
    lua_pushstring(L, key);
    lua_pushlstring(L, text.data(), text.size());
    lua_rawset(L, LUA_REGISTRYINDEX);
}

std::string RegistryText(lua_State* L, const char* key) {
    lua_pushstring(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    std::string text;
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        text.assign(s, n);
    }
    lua_pop(L, 1);
    return text;
}

// Runs the search chunk; the support script that ran is recorded, and so is the reason when
// none could (a missing script, one that does not compile or that raised an error).
void RunSearch(lua_State* L, const std::string& resourceFolder, const std::string& resourcePath,
               const std::string& support, const std::string& moduleBaseName) {
    const int top = lua_gettop(L);
    int status = luaL_loadstring(L, kSearchChunk);
    if (status == 0) {
        lua_pushlstring(L, resourceFolder.data(), resourceFolder.size());
        lua_pushlstring(L, resourcePath.data(), resourcePath.size());
        lua_pushlstring(L, support.data(), support.size());
        if (moduleBaseName.empty()) {
            lua_pushnil(L);
        } else {
            lua_pushlstring(L, moduleBaseName.data(), moduleBaseName.size());
            lua_pushcclosure(L, RecordedEngineDataFolder, 1);
        }
        lua_pushinteger(L, ENOENT);
        lua_pushinteger(L, ENOTDIR);
        lua_pushinteger(L, EISDIR);
        status = lua_pcall(L, 7, 1, 0);
    }
    if (status == 0) {
        if (lua_type(L, -1) == LUA_TSTRING) SetRegistryText(L, kSupportScriptKey, lua_tostring(L, -1));
    } else {
        const char* why = lua_tostring(L, -1);
        SetLuaScriptsError(L, std::string("the support script did not run: ") + (why ? why : "(no message)"));
    }
    lua_settop(L, top);
}

// The host's standard output is not ours to write to: the scripts' print goes to debugPrint
// (standard error unless a debug output handler is set), and io.write to standard error.
const char kDiagnosticsChunk[] = "print = debugPrint or print io.output(io.stderr)";

void RunBootstrap(lua_State* L, const char* supportPath, const char* prelude, const SupportScriptSources& sources) {
    OpenLuaLibraries(L);
    RunChunk(L, kDiagnosticsChunk, {});
    if (prelude) RunChunk(L, prelude, {});
    RunChunk(L, kiv::IsRunningStandalone() ? "KIV_IS_STANDALONE=true" : "KIV_IS_STANDALONE=false", {});

    const char* development = std::getenv("KIV_LOAD_FROM_BUILD_DIRECTORY");
    if (development && *development && RunChunk(L, kDevelopmentChunk, {&sources.developmentRoot})) return;
    if (!supportPath) return;

    // Install paths may be written with either separator.
    std::string support = supportPath;
    std::replace(support.begin(), support.end(), '\\', '/');
    std::string folder;
    std::string fileName;
    SplitPath(support, folder, fileName);
    const std::string resourceFolder = sources.module.folder + "/" + sources.module.baseName + " Data";
    const std::string resourcePath = resourceFolder + "/" + fileName;
    RunSearch(L, resourceFolder, resourcePath, support, sources.module.baseName);
}

}  // namespace

void SetLuaScriptsError(lua_State* L, const std::string& reason) {
    if (!L || reason.empty() || !RegistryText(L, kScriptsErrorKey).empty()) return;
    SetRegistryText(L, kScriptsErrorKey, reason);
}

std::string LuaScriptsError(lua_State* L) { return L ? RegistryText(L, kScriptsErrorKey) : std::string(); }

std::string LuaSupportScriptThatRan(lua_State* L) { return L ? RegistryText(L, kSupportScriptKey) : std::string(); }

const char* LuaDevelopmentRoot() { return QV_DEV_ROOT; }

bool LoadLuaSupportScriptFrom(lua_State* L, const char* supportPath, const char* prelude,
                              const SupportScriptSources& sources) {
    if (!L) return true;
    const int top = lua_gettop(L);
    bool hadMemory = true;
    try {
        RunBootstrap(L, supportPath, prelude, sources);
    } catch (...) {
        // Out of memory on the native side: the state stays as far as it got.
        hadMemory = false;
    }
    lua_settop(L, top);
    return hadMemory;
}

bool LoadLuaSupportScript(lua_State* L, const char* supportPath, const char* prelude) {
    try {
        SupportScriptSources sources;
        sources.module = GetModulePaths();
        sources.developmentRoot = LuaDevelopmentRoot();
        return LoadLuaSupportScriptFrom(L, supportPath, prelude, sources);
    } catch (...) {
        return false;
    }
}
