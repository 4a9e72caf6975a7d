// The multi-line text field a script lays over a rectangle of its scripted component: one per
// component, reporting every change, its laid-out text size, Tab, its visible area and the end
// of the edit to the callbacks table given when it opened. It shares the registry entries of
// owner, callbacks and flags with the single-line field (kiv_text_fields.h).
// Message thread only; every call into Lua takes the component's lock.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "gui/kiv_line_text_editor.h"
#include "gui/kiv_text_fields.h"

namespace kiv {

class LuaComponent;

/// The editor of a multi-line field: transparent except for its caret and selection. Line-based,
/// so that typing stays quick in texts of many thousands of lines.
class MultiLineTextEditor : public LineTextEditor {
public:
    /// What the editor reports: the posted events and Tab, insertion and visible area.
    using Listener = LineTextEditor::Listener;
    MultiLineTextEditor();
};

/// Stops an open field first (endEdit with its text), then opens a new hidden editor on top of the
/// component, linked to the component's listener and measured. Returns the new editor.
std::shared_ptr<MultiLineTextEditor> CreateMultiLineTextField(LuaComponent& component);
/// endEdit(text or nil, committed by key, cancelled by key), the key passed on when flag 8 asks,
/// then the field removed. Nothing without an open field.
void StopMultiLineTextField(LuaComponent& component, bool cancelled, bool byKey);
/// Clears the owner entry and removes the field (no endEdit); the component takes the focus.
void RemoveMultiLineTextField(LuaComponent& component);
/// The component's open multi-line field (a share of it), or empty.
std::shared_ptr<MultiLineTextEditor> FindMultiLineTextField(const LuaComponent& component);

/// The reported text height: the text height rounded to whole lines of the font.
int MultiLineReportedHeight(int textHeight, float lineHeight);

/// The seventeen platformGUI rows of the field, in table order. Register behind kiv::lua::Guarded.
int LuaSetMultiLineTextFieldFont(lua_State* L);
int LuaSetMultiLineTextFieldOrigin(lua_State* L);
int LuaMoveMultiLineTextFieldCaret(lua_State* L);
int LuaSetMultiLineTextFieldCaretPosition(lua_State* L);
int LuaShowMultiLineTextField(lua_State* L);
int LuaGetMultiLineTextFieldOwner(lua_State* L);
int LuaStopMultiLineTextField(lua_State* L);
int LuaCancelMultiLineTextField(lua_State* L);
int LuaSetMultiLineTextFieldColors(lua_State* L);
int LuaSetMultiLineTextFieldTextColor(lua_State* L);
int LuaSelectAllMultiLineTextField(lua_State* L);
int LuaSaveMultiLineTextFieldEditState(lua_State* L);
int LuaRestoreMultiLineTextFieldEditState(lua_State* L);
int LuaSetMultiLineTextFieldReadOnly(lua_State* L);
int LuaGetMultiLineTextFieldText(lua_State* L);
int LuaMoveMultiLineTextField(lua_State* L);
int LuaSetMultiLineTextFieldScrollPosition(lua_State* L);

}  // namespace kiv
