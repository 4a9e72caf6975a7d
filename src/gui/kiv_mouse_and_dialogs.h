// The scripts' control of the mouse (unbounded drags that warp the pointer back, position,
// cursor shape, dragging a file out), of their component's scaling, and the system's message
// boxes and file dialogs. All act on the current component unless said otherwise.
// Message thread only. The platformGUI functions throw for the scripts' mistakes: register them
// behind kiv::lua::Guarded.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class LuaComponent;

/// Inset from the component's edges at which a warped-back pointer reappears.
constexpr int kWarpBackInset = 4;

/// Ends an unbounded drag at the component's mouse-up: movement bounded again and, with warp
/// back, the pointer put where the drag's warp offset says, kept inside the component.
void EndUnboundedMouseDrag(LuaComponent& component);
/// Where a warped-back pointer reappears: the point clamped into the rectangle shrunk by the inset.
juce::Point<float> WarpBackPoint(juce::Point<float> point, const juce::Rectangle<int>& screenBounds);
/// The scale of the component's and its parents' transforms, without the desktop's own scale.
float ComponentTransformScale(const juce::Component& component);

/// enableUnboundedMouseDrag([warpBack = 1])
int LuaEnableUnboundedMouseDrag(lua_State* L);
/// offsetMouseWarp(dx, dy)
int LuaOffsetMouseWarp(lua_State* L);
/// isUnboundedMouseDragEnabled() -> boolean
int LuaIsUnboundedMouseDragEnabled(lua_State* L);
/// setMousePosition(x, y)
int LuaSetMousePosition(lua_State* L);
/// forceOnTop([component])
int LuaForceOnTop(lua_State* L);
/// setMouseCursor(name)
int LuaSetMouseCursor(lua_State* L);
/// dragFile(path)
int LuaDragFile(lua_State* L);
/// hasHighDPIScreen() -> boolean
int LuaHasHighDPIScreen(lua_State* L);
/// enableHighDPIMode(...)
int LuaEnableHighDPIMode(lua_State* L);
/// setScaling(scale): not a finite number above 0 is 1, the rest within ui::kMinScale ..
/// ui::kMaxScale; the editor's window then stays within ui::kMaxWindowExtent (KivGUIImp).
int LuaSetScaling(lua_State* L);
/// getScaling() -> scale
int LuaGetScaling(lua_State* L);
/// getCurrentMaximumScaling() -> scale
int LuaGetCurrentMaximumScaling(lua_State* L);
/// getMouseEventScreenPosition() -> x, y
int LuaGetMouseEventScreenPosition(lua_State* L);
/// getMousePosition() -> x, y in the main component
int LuaGetMousePosition(lua_State* L);
/// showYesNoBox(title, message) -> boolean
int LuaShowYesNoBox(lua_State* L);
/// showOkCancelBox(title, message) -> boolean
int LuaShowOkCancelBox(lua_State* L);
/// showYesNoCancelBox(title, message) -> "yes", "no" or "cancel" (the box closed without a choice)
int LuaShowYesNoCancelBox(lua_State* L);
/// showMessageBox(title, message)
int LuaShowMessageBox(lua_State* L);
/// showWarningMessageBox(title, message)
int LuaShowWarningMessageBox(lua_State* L);
/// showSaveDialog(title, initial, patterns) -> path or nil
int LuaShowSaveDialog(lua_State* L);
/// showOpenDialog(title, initial, patterns) -> path or nil (the load twin of showSaveDialog)
int LuaShowOpenDialog(lua_State* L);

}  // namespace kiv
