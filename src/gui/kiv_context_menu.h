// Script menus: platformGUI.showContextMenu builds a popup menu from a Lua table of entries,
// shows it next to the calling component, and later calls the script back with the chosen
// item's number. Message thread only; the caller holds the state's lock.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "gui/kiv_context_menu_look.h"

namespace kiv::ui {

/// Result of showContextMenu when the items argument is not a table (no menu).
constexpr int kContextMenuNotShown = -1;
/// Result of showContextMenu when the menu was opened.
constexpr int kContextMenuShown = 0;
/// Metatable name of the scripts' font userdata.
extern const char* const kLuaFontTypeName;   // "LuaComponent.font"

/// Colours and mode with which BuildContextMenu fills a menu.
struct ContextMenuColours {
    juce::Colour text;                   ///< selectable items and coloured sub-menus
    juce::Colour disabled;               ///< disabled items when they stay clickable
    juce::Colour ticked;                 ///< ticked items
    bool disabledItemClickable = false;  ///< disabled items stay choosable, drawn in `disabled`
};

/// Fills the menu from the items table at itemsIndex, numbering selectable items from *counter
/// (shared across sub-menus, whose items come first). look: measures header items (may be null).
/// Throws kiv::lua::ArgumentError or std::runtime_error for what the scripts got wrong.
void BuildContextMenu(lua_State* L, juce::PopupMenu& menu, int itemsIndex, int* counter,
                      const ContextMenuColours& colours, juce::LookAndFeel* look);

/// The font of the "LuaComponent.font" userdata in the table's field; throws when the field is
/// missing, of another type or holds no font.
juce::Font GetFontField(lua_State* L, int tableIndex, const char* key);

/// Reads an options colour (RGBA number or numeric string, wrapped modulo 2^32) as a framework
/// colour; nil gives the fallback. Throws an argument error naming number for other values.
juce::Colour ReadRGBAOption(lua_State* L, int tableIndex, const char* key, juce::uint32 fallbackRGBA,
                            int argumentIndex);
/// The RGBA colour number (or numeric string, wrapped modulo 2^32) at index as a framework
/// colour; throws an argument error naming number for anything else.
juce::Colour RGBAColourAt(lua_State* L, int index, int argumentIndex);
/// RGBA (0xRRGGBBAA) to the framework's ARGB value.
juce::uint32 RGBAToARGB(juce::uint32 rgba);

/// platformGUI.showContextMenu(items, callback, options) -> 0, or -1 without an items table.
/// Throws for the scripts' mistakes: register it behind kiv::lua::Guarded.
int LuaShowContextMenu(lua_State* L);

}  // namespace kiv::ui
