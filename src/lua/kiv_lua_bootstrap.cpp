#include "platform/kiv_gui_system.h"
#include "lua/kiv_lua_bootstrap.h"

#include <algorithm>
#include <cstdlib>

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

// Finds and runs the support script. Arguments: resource folder, resource path, support path.
// They arrive as values, never as program text, so no folder name can change the chunk.
const char kSearchChunk[] = R"lua(
local resourceFolder, resourcePath, supportPath = ...
local function tryLoad(path)
  local f = io.open(path, 'rb')
  if not f then return false end
  local text = f:read('*a')
  f:close()
  assert(loadstring(text, '@' .. path))(path)
  return true
end
supportPath = supportPath:gsub('$%b()', function(group) return os.getenv(group:sub(3, -2)) end)
local candidates = {
  (resourcePath:gsub('%.lua', '.lbin')), resourcePath,
  (supportPath:gsub('%.lua', '.lbin')), supportPath,
}
for i, path in ipairs(candidates) do
  if tryLoad(path) then
    if i <= 2 then
      rawset(_G, 'CUSTOM_RESOURCE_DIRECTORY', resourceFolder)
      print('Loading Lua code and assets from ' .. resourceFolder .. '.')
    end
    return true
  end
end
error('Failed to load any of these:\n  ' .. table.concat(candidates, '\n  ') .. '\n', 0)
)lua";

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
    RunChunk(L, kSearchChunk, {&resourceFolder, &resourcePath, &support});
}

}  // namespace

const char* LuaDevelopmentRoot() { return QV_DEV_ROOT; }

void LoadLuaSupportScriptFrom(lua_State* L, const char* supportPath, const char* prelude,
                              const SupportScriptSources& sources) {
    if (!L) return;
    const int top = lua_gettop(L);
    try {
        RunBootstrap(L, supportPath, prelude, sources);
    } catch (...) {
        // Out of memory on the native side: the state stays as far as it got.
    }
    lua_settop(L, top);
}

void LoadLuaSupportScript(lua_State* L, const char* supportPath, const char* prelude) {
    try {
        SupportScriptSources sources;
        sources.module = GetModulePaths();
        sources.developmentRoot = LuaDevelopmentRoot();
        LoadLuaSupportScriptFrom(L, supportPath, prelude, sources);
    } catch (...) {
    }
}
