// Text entry lent to scripted components: a script opens a single-line field over a rectangle
// of its component, the user types into it, and the field reports text changes, its text size,
// Tab, its visible area and the end of editing to a table of Lua functions. The field's own
// colours are transparent: the script paints the text, the field gives editing and the caret.
// Message thread only; every call into Lua takes the state's lock.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv {

class LuaComponent;

/// Bits of the flags argument of showTextField.
enum TextFieldFlag : int {
    kTextFieldMultiLine = 1,        ///< return starts a new line, word wrap, 5 pixels wider
    kTextFieldSelectAll = 2,        ///< select all text after opening
    kTextFieldReadOnly = 4,         ///< no typing
    kTextFieldForwardEndKey = 8,    ///< after Return or Escape ended editing, the component gets the key
};

/// Registry keys shared by the fields of one state (one open field per state).
extern const char* const kTextFieldOwnerKey;       // "platformGUI_textFieldOwner"
extern const char* const kTextFieldCallbacksKey;   // "platformGUI_textFieldCallbacks"
extern const char* const kTextFieldFlagsKey;       // "platformGUI_textFieldFlags"

/// What a text field tells besides the framework's own listener events.
class TextFieldListener : public juce::TextEditor::Listener {
public:
    /// Tab in the field (the field keeps the key).
    virtual void TabPressed(juce::TextEditor& editor, bool shiftDown) = 0;
    /// The field's visible area moved.
    virtual void VisibleAreaChanged(const juce::Rectangle<int>& area) = 0;
    /// Typing inserted text (reported at once, not later from the message loop).
    virtual void TextInserted(juce::TextEditor& editor) = 0;
};

/// A framework text editor that hands Tab, inserted text and its visible area to its listener.
class TabAwareTextEditor : public juce::TextEditor, private juce::ComponentListener {
public:
    TabAwareTextEditor();
    ~TabAwareTextEditor() override;
    /// The listener of Tab, inserted text and visible area (null: none).
    void SetTextFieldListener(TextFieldListener* listener) { listener_ = listener; }
    /// Tab with a listener goes to it; other keys get the framework's handling.
    bool keyPressed(const juce::KeyPress& key) override;
    /// Nothing when read-only; else inserts and reports the change at once.
    void insertTextAtCaret(const juce::String& text) override;
    /// The scrolling view inside the editor (null if the framework has none).
    juce::Viewport* View() const;
    /// True while the editor runs one of its own handlers that calls out to the listener.
    bool IsBusy() const { return busy_ > 0; }

private:
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;

    TextFieldListener* listener_ = nullptr;
    int busy_ = 0;
};

/// Ends an open single-line field: endEdit(text or nil, committed by key, cancelled by key),
/// the key sent on when the flags ask for it, then the field removed. Nothing without a field.
void StopTextField(LuaComponent& component, bool cancelled, bool byKey);
/// Removes an open single-line field without telling the scripts.
void RemoveTextField(LuaComponent& component);
/// The component's open single-line field, or null.
TabAwareTextEditor* FindTextField(const LuaComponent& component);

// The platformGUI functions of the single-line field. They throw for the scripts' mistakes:
// register them behind kiv::lua::Guarded.

/// showTextField(x, y, width, height, owner, text, callbacks, flags, maxLength, component)
int LuaShowTextField(lua_State* L);
/// stopTextField([component])
int LuaStopTextField(lua_State* L);
/// cancelTextField([component])
int LuaCancelTextField(lua_State* L);
/// getTextFieldOwner() -> owner
int LuaGetTextFieldOwner(lua_State* L);
/// getTextFieldText([component]) -> text
int LuaGetTextFieldText(lua_State* L);
/// setTextFieldFont(font, [component])
int LuaSetTextFieldFont(lua_State* L);
/// setTextFieldOrigin(x, y, [component])
int LuaSetTextFieldOrigin(lua_State* L);
/// moveTextField(x, y, [component])
int LuaMoveTextField(lua_State* L);
/// moveTextFieldCaret(x, y, [component])
int LuaMoveTextFieldCaret(lua_State* L);
/// setTextFieldCaretPosition(index, [component])
int LuaSetTextFieldCaretPosition(lua_State* L);
/// selectAllTextField([component])
int LuaSelectAllTextField(lua_State* L);
/// saveTextFieldEditState([component]) -> selection start, selection end, caret
int LuaSaveTextFieldEditState(lua_State* L);
/// restoreTextFieldEditState(start, end, caret, [component])
int LuaRestoreTextFieldEditState(lua_State* L);
/// setTextFieldReadOnly(readOnly or component)
int LuaSetTextFieldReadOnly(lua_State* L);
/// setTextFieldHighlightColor(rgba, -, [component])
int LuaSetTextFieldHighlightColor(lua_State* L);
/// setTextFieldColors(rgba, rgba, [component])
int LuaSetTextFieldColors(lua_State* L);
/// setTextFieldCaretVisible(visible, -, [component])
int LuaSetTextFieldCaretVisible(lua_State* L);

}  // namespace kiv
