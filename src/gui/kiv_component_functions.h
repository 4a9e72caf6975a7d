// platformGUI functions about component references, the script timer and window sizes, and
// the class PlatformImage. Each is a Lua C function behind the binding layer's exception
// boundary; components are looked up by the rules of kiv_lua_component.h. Message thread.
#pragma once

#include <lua.hpp>

namespace kiv {

/// getComponentRef() -> the current component's reference, else the main one's entry as it is.
int LuaGetComponentRef(lua_State* L);
/// getMainComponentRef() -> the main component's entry as it is.
int LuaGetMainComponentRef(lua_State* L);
/// setJuceSizerEnabled(enable, minW=200, minH=100, maxW, maxH) on the main component.
int LuaSetJuceSizerEnabled(lua_State* L);
/// setTimerInterval(seconds) of the current component; not above 0 stops the calls.
int LuaSetTimerInterval(lua_State* L);
/// isDebugBuild() -> false.
int LuaIsDebugBuild(lua_State* L);
/// setWindowSizeLegacy(width, height, component): resizes the dialog window holding it.
int LuaSetWindowSizeLegacy(lua_State* L);
/// getComponentSize(component) -> width, height.
int LuaGetComponentSize(lua_State* L);
/// getCanonicalWindowSize() -> the current component's unscaled width, height.
int LuaGetCanonicalWindowSize(lua_State* L);
/// setComponentSize(width, height, component), clamped into the component's size limits.
int LuaSetComponentSize(lua_State* L);
/// showAudioAndMidiSetup(): the standalone's set-up dialog; nothing inside a plug-in.
int LuaShowAudioAndMidiSetup(lua_State* L);
/// Adds the class PlatformImage (Width, Height) to the table platformGUI.
void RegisterPlatformImage(lua_State* L);

}  // namespace kiv
