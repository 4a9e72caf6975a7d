/*
 * Lays a native editor with invisible letters over a scripted component: the scripts paint the
 * text, the editor supplies input, caret and selection. Opening a field puts its owner, callbacks
 * table and flags in the Lua registry, and the editor with its listener in a part of the
 * component. The listener turns editor events into calls of those callbacks. Parts belong to a
 * component but the registry entries to a Lua state, so the field opened last in a state decides
 * which table is called. Stopping runs endEdit first and removes the editor afterwards.
 */
#include "gui/kiv_text_fields.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "gui/kiv_context_menu.h"
#include "gui/kiv_juce_text.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_lua_font.h"
#include "gui/kiv_lua_function_field.h"
#include "lua/kiv_lua_bind.h"
#include "platform/kiv_threads.h"

namespace kiv {

// Registry names used by all components of one Lua state. Opening a field overwrites the three
// entries; removing it clears just the owner, so callbacks and flags stay until the next opening.
const char* const kTextFieldOwnerKey = "platformGUI_textFieldOwner";
const char* const kTextFieldCallbacksKey = "platformGUI_textFieldCallbacks";
const char* const kTextFieldFlagsKey = "platformGUI_textFieldFlags";

namespace {

using kiv::lua::ArgumentError;

constexpr int kTabKeyCode = 9;
// Arguments up to the callbacks table at 7 must be present; flags (8) and maximum length (9) may
// be nil.
constexpr int kShowTextFieldMinArguments = 7;
constexpr int kMultiLineExtraWidth = 5;
// Alpha 128 of 255 lets the text painted by the component underneath show through the selection.
const juce::Colour kSelectionColour(juce::uint8(200), juce::uint8(200), juce::uint8(200), juce::uint8(128));
const juce::Colour kCaretColour(juce::uint8(200), juce::uint8(200), juce::uint8(200), juce::uint8(255));

// Makes the component the state's current one for the frame's life (the registry names it).
class CurrentComponentFrame {
public:
    // Remembers the entry found, so that nested frames unwind to the component that was current
    // before. An entry that is not light userdata is remembered as null and comes back as a null
    // pointer, not as nil.
    CurrentComponentFrame(lua_State* L, const LuaComponent& component) : L_(L) {
        lua_pushstring(L_, kLuaCurrentComponentKey);
        lua_rawget(L_, LUA_REGISTRYINDEX);
        held_ = lua_islightuserdata(L_, -1) ? lua_touserdata(L_, -1) : nullptr;
        lua_pop(L_, 1);
        Set(component.Reference());
    }
    // Touches the Lua state, so a frame is declared after the lock guard and is thereby undone
    // before the lock is let go.
    ~CurrentComponentFrame() { Set(held_); }
    CurrentComponentFrame(const CurrentComponentFrame&) = delete;
    CurrentComponentFrame& operator=(const CurrentComponentFrame&) = delete;

private:
    void Set(const void* p) {
        lua_pushstring(L_, kLuaCurrentComponentKey);
        lua_pushlightuserdata(L_, const_cast<void*>(p));
        lua_rawset(L_, LUA_REGISTRYINDEX);
    }
    lua_State* L_;
    const void* held_;
};

// Pushes the callbacks table's function of that name and returns true, or pushes nothing.
bool PushFieldCallback(lua_State* L, const char* name) {
    return PushFunctionField(L, LUA_REGISTRYINDEX, kTextFieldCallbacksKey, name);
}

// Leaves the stack as it found it.
bool CallbacksIsTable(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldCallbacksKey);
    const bool table = lua_istable(L, -1);
    lua_pop(L, 1);
    return table;
}

// Lua gets UTF-8 bytes, whereas the editor's positions count characters: a single "é" has length 2
// in the script but moves the caret by 1.
void PushText(lua_State* L, const juce::String& text) {
    const std::string utf8 = text.toStdString();
    lua_pushlstring(L, utf8.data(), utf8.size());
}

class LuaTextFieldListener;

// The single-line field of one component and what it last reported.
class TextFieldPart : public LuaComponentPart {
public:
    static const char kKey;

    explicit TextFieldPart(LuaComponent& owner) : owner_(owner) {}
    // Drop takes the editor out of owner_, so the part has to go while its component can still
    // remove children.
    ~TextFieldPart() override { Drop(); }

    void OnOwnerClosing(LuaComponent& owner) override {
        // A dialog's own state hears the commit before it closes; a shared state lives on and
        // must not keep naming the owner of a field that is gone.
        if (owner.OwnsState()) StopTextField(owner, false, false);
        else RemoveTextField(owner);
    }

    TabAwareTextEditor* Editor() const { return editor_.get(); }
    void Open(std::unique_ptr<TabAwareTextEditor> editor, std::unique_ptr<LuaTextFieldListener> listener);
    // Takes the field out of the component (it is deleted now, or from the message loop when
    // it is inside one of its own handlers).
    void Drop();

    // Text size as last reported, or as measured at opening; ReportTextChanged compares against
    // it.
    int lastWidth = 0;
    int lastHeight = 0;
    bool stopping = false;   // while the scripts hear endEdit
    unsigned opened = 0;     // fields opened so far (an address may come back for a new one)

private:
    LuaComponent& owner_;
    // The editor holds raw pointers to the listener, so Drop unhooks it before either is freed.
    std::unique_ptr<TabAwareTextEditor> editor_;
    std::unique_ptr<LuaTextFieldListener> listener_;
};
const char TextFieldPart::kKey = 0;

// Null until the component first opens a field. The part stays after the field closes, so callers
// test Editor() as well.
TextFieldPart* FindPartOf(const LuaComponent& component) { return component.FoundPart<TextFieldPart>(); }

TextFieldPart& PartOf(LuaComponent& component) { return component.EnsurePart<TextFieldPart>(component); }

// Text-changed report: textChanged(text), then textSizeChanged(width, height) when the size
// (height in whole lines) differs from the last one reported.
void ReportTextChanged(LuaComponent& component, TextFieldPart& part) {
    lua_State* L = component.GetLuaState();
    TabAwareTextEditor* editor = part.Editor();
    if (L == nullptr || editor == nullptr) return;
    kiv::ScopedLock guard(component.GetLock());
    CurrentComponentFrame frame(L, component);
    const int top = lua_gettop(L);
    if (CallbacksIsTable(L)) {
        if (PushFieldCallback(L, "textChanged")) {
            PushText(L, editor->getText());
            // The protected call keeps a script error from jumping over this frame, whose lock and
            // current component must be undone. The error message goes with the settop below.
            lua_pcall(L, 1, 0, 0);
        }
        lua_settop(L, top);
        editor = part.Editor();   // the script may have closed the field
        if (editor != nullptr) {
            const int width = editor->getTextWidth();
            const float lineHeight = editor->getFont().getHeight();
            // Rounding to whole lines hides small differences in the measured height: at a line
            // height of 14.5, text heights 43 and 44 both give 3 lines, 43.5, and so 44. A line
            // height of 0 gives 0 instead of a division by zero.
            const float lines = lineHeight > 0.0f ? std::round(float(editor->getTextHeight()) / lineHeight) : 0.0f;
            const int height = static_cast<int>(std::ceil(lines * lineHeight));
            // The sizes are compared first because a successful PushFieldCallback leaves a
            // function on the stack that must then be called.
            if ((width != part.lastWidth || height != part.lastHeight) && PushFieldCallback(L, "textSizeChanged")) {
                lua_pushinteger(L, width);
                lua_pushinteger(L, height);
                lua_pcall(L, 2, 0, 0);
            }
            // Recorded even when the table has no textSizeChanged function.
            part.lastWidth = width;
            part.lastHeight = height;
        }
    }
    lua_settop(L, top);
}

// The single-line field's listener, bound to its component.
class LuaTextFieldListener : public TextFieldListener {
public:
    explicit LuaTextFieldListener(LuaComponent& component) : component_(component) {}

    void textEditorTextChanged(juce::TextEditor&) override { Report(); }
    // An insertion can be reported twice, at once from here and again through the editor's own
    // change message. The second report normally finds the size unchanged and sends textChanged
    // alone.
    void TextInserted(juce::TextEditor&) override { Report(); }
    void textEditorReturnKeyPressed(juce::TextEditor&) override { StopTextField(component_, false, true); }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { StopTextField(component_, true, true); }
    void textEditorFocusLost(juce::TextEditor& editor) override {
        lua_State* L = component_.GetLuaState();
        if (L == nullptr) return;
        kiv::ScopedLock guard(component_.GetLock());
        // A nil owner counts as no open field. That is the case after RemoveTextField, and also
        // when the script passed nil as the owner at opening; the focus may then leave.
        lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
        const bool open = !lua_isnil(L, -1);
        lua_pop(L, 1);
        // The field keeps the focus while it is open.
        if (open && editor.isShowing()) editor.grabKeyboardFocus();
    }
    void TabPressed(juce::TextEditor&, bool shiftDown) override {
        lua_State* L = component_.GetLuaState();
        if (L == nullptr) return;
        kiv::ScopedLock guard(component_.GetLock());
        CurrentComponentFrame frame(L, component_);
        const int top = lua_gettop(L);
        // The script may close the field in this call, so nothing of the editor or of this
        // listener is used after it.
        if (PushFieldCallback(L, "tabPressed")) {
            lua_pushboolean(L, shiftDown ? 1 : 0);
            lua_pcall(L, 1, 0, 0);
        }
        lua_settop(L, top);
    }
    void VisibleAreaChanged(const juce::Rectangle<int>& area) override {
        lua_State* L = component_.GetLuaState();
        if (L == nullptr) return;
        kiv::ScopedLock guard(component_.GetLock());
        CurrentComponentFrame frame(L, component_);
        const int top = lua_gettop(L);
        if (PushFieldCallback(L, "visibleAreaChanged")) {
            lua_pushinteger(L, area.getX());
            lua_pushinteger(L, area.getY());
            lua_pushinteger(L, area.getWidth());
            lua_pushinteger(L, area.getHeight());
            if (lua_pcall(L, 4, 0, 0) != 0) {
                std::printf("Error calling visibleAreaChanged: %s", kiv::lua::ErrorText(L, -1).c_str());
                std::fflush(stdout);
            }
        }
        lua_settop(L, top);
    }

private:
    void Report() {
        if (TextFieldPart* part = FindPartOf(component_)) ReportTextChanged(component_, *part);
    }
    LuaComponent& component_;
};

void TextFieldPart::Open(std::unique_ptr<TabAwareTextEditor> editor, std::unique_ptr<LuaTextFieldListener> listener) {
    // An earlier field goes first, as the part owns one editor at a time.
    Drop();
    // StopTextField compares this number before and after endEdit to learn whether the script
    // opened another field.
    ++opened;
    editor_ = std::move(editor);
    listener_ = std::move(listener);
    editor_->SetTextFieldListener(listener_.get());
    editor_->addListener(listener_.get());
}

void TextFieldPart::Drop() {
    if (!editor_) {
        listener_.reset();
        return;
    }
    // Unhooked first: taking the editor away moves the focus, which must not reach the scripts.
    editor_->removeListener(listener_.get());
    editor_->SetTextFieldListener(nullptr);
    owner_.removeChildComponent(editor_.get());
    // Busy means that keyPressed or insertTextAtCaret of this editor is still on the call stack
    // and will touch its members on return. The queued empty function then owns the editor and
    // frees it from the message loop. It holds a shared_ptr because a std::function must be
    // copyable, which a captured unique_ptr would prevent.
    if (editor_->IsBusy()) {
        juce::MessageManager::callAsync([editor = std::shared_ptr<TabAwareTextEditor>(editor_.release())] {});
    }
    editor_.reset();
    // The listener is freed at once, even when one of its own methods led here. Those methods
    // therefore keep to local variables after a call into the script.
    listener_.reset();
}

void SetOwnerEntryNil(lua_State* L) {
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
}

// The field of the component argument at index, or null.
TabAwareTextEditor* FieldArgument(lua_State* L, int componentIndex) {
    return FindTextField(*LuaComponentArgument(L, componentIndex));
}

int Integer(lua_State* L, int index) { return kiv::lua::Stack<int>::Get(L, index); }

}  // namespace

// ---------------------------------------------------------------------------------------------

TabAwareTextEditor::TabAwareTextEditor() : juce::TextEditor(juce::String()) {
    setPopupMenuEnabled(false);
    // The framework's editor keeps its text in a holder inside a viewport, and scrolling moves
    // that holder. Listening to its position is how a change of the visible area is noticed.
    if (juce::Component* view = View()) {
        if (juce::Component* holder = static_cast<juce::Viewport*>(view)->getViewedComponent())
            holder->addComponentListener(this);
    }
}

TabAwareTextEditor::~TabAwareTextEditor() {
    // The base editor frees its children after this body has run, so the holder still exists here.
    if (juce::Viewport* view = View()) {
        if (juce::Component* holder = view->getViewedComponent()) holder->removeComponentListener(this);
    }
}

// Searches the children by type, since the framework's editor offers no access to its viewport.
// Callers handle null.
juce::Viewport* TabAwareTextEditor::View() const {
    for (int i = 0; i < getNumChildComponents(); ++i) {
        if (auto* view = dynamic_cast<juce::Viewport*>(getChildComponent(i))) return view;
    }
    return nullptr;
}

bool TabAwareTextEditor::keyPressed(const juce::KeyPress& key) {
    // Tab is consumed while a listener is set, whatever the script does with it; without one it
    // takes the framework's normal path.
    if (key.getKeyCode() == kTabKeyCode && listener_ != nullptr) {
        // Keeps Drop from deleting this object while the script runs. It is a count and not a flag
        // because calls nest: a typed letter passes through keyPressed and then insertTextAtCaret,
        // which makes it 2.
        ++busy_;
        listener_->TabPressed(*this, key.getModifiers().isShiftDown());
        --busy_;
        return true;
    }
    ++busy_;
    const bool used = juce::TextEditor::keyPressed(key);
    --busy_;
    return used;
}

void TabAwareTextEditor::insertTextAtCaret(const juce::String& text) {
    if (isReadOnly()) return;
    ++busy_;
    // Inserted before the report, so that the script measures and reads the new text.
    juce::TextEditor::insertTextAtCaret(text);
    if (listener_ != nullptr) listener_->TextInserted(*this);
    --busy_;
}

void TabAwareTextEditor::componentMovedOrResized(juce::Component&, bool wasMoved, bool) {
    // Only a move of the holder is reported; a change of its size alone is not.
    if (!wasMoved || listener_ == nullptr) return;
    if (juce::Viewport* view = View()) listener_->VisibleAreaChanged(view->getViewArea());
}

// ---------------------------------------------------------------------------------------------

TabAwareTextEditor* FindTextField(const LuaComponent& component) {
    TextFieldPart* part = FindPartOf(component);
    return part != nullptr ? part->Editor() : nullptr;
}

void RemoveTextField(LuaComponent& component) {
    TextFieldPart* part = FindPartOf(component);
    if (part == nullptr || part->Editor() == nullptr) return;
    if (lua_State* L = component.GetLuaState()) {
        kiv::ScopedLock guard(component.GetLock());
        // Cleared before the editor goes, so that whatever looks at the entry during the removal
        // finds no open field.
        SetOwnerEntryNil(L);
        part->Drop();
    } else {
        part->Drop();
    }
    // Keys go to the component again once its field is gone; one that is not on screen cannot take
    // the focus.
    if (component.isShowing()) component.grabKeyboardFocus();
}

void StopTextField(LuaComponent& component, bool cancelled, bool byKey) {
    TabAwareTextEditor* editor = FindTextField(component);
    lua_State* L = component.GetLuaState();
    TextFieldPart* part = FindPartOf(component);
    // A non-null editor implies a part, so the test of the editor must come first.
    if (editor == nullptr || part->stopping) return;   // endEdit itself may open or stop fields
    // With no Lua state there is nobody to tell, and the field is just taken away.
    if (L == nullptr) {
        RemoveTextField(component);
        return;
    }
    const unsigned field = part->opened;
    // Reset on every way out. It stays set through the forwarded key and the removal, so a stop of
    // the same component from there returns at once.
    const juce::ScopedValueSetter<bool> stopping(part->stopping, true);
    kiv::ScopedLock guard(component.GetLock());
    CurrentComponentFrame frame(L, component);
    const int top = lua_gettop(L);
    if (PushFieldCallback(L, "endEdit")) {
        if (cancelled) lua_pushnil(L);
        else PushText(L, editor->getText());
        // Return sends (text, true, false), Escape sends (nil, false, true), and a stop without a
        // key sends (text, false, false).
        lua_pushboolean(L, byKey && !cancelled);
        lua_pushboolean(L, cancelled && byKey);
        lua_pcall(L, 3, 0, 0);
    }
    lua_settop(L, top);
    if (byKey) {
        lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldFlagsKey);
        // An entry that is missing or not a number counts as no flags. With the flag set, the
        // component receives the ending key too, after endEdit and before the field is removed.
        const bool forward = lua_isnumber(L, -1) && (static_cast<int>(lua_tonumber(L, -1)) & kTextFieldForwardEndKey);
        lua_pop(L, 1);
        if (forward) component.keyPressed(juce::KeyPress(cancelled ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey));
    }
    lua_settop(L, top);
    // A field the scripts opened meanwhile stays.
    if (part->opened == field) RemoveTextField(component);
}

// ---------------------------------------------------------------------------------------------

int LuaShowTextField(lua_State* L) {
    // The arguments are x, y, width, height, owner, text, callbacks, flags, maximum length and
    // component. A call with too few does nothing and raises no error.
    if (lua_gettop(L) < kShowTextFieldMinArguments) return 0;
    LuaComponent* component = LuaComponentArgument(L, 10);
    const int x = Integer(L, 1);
    const int y = Integer(L, 2);
    const int width = Integer(L, 3);
    const int height = Integer(L, 4);
    const int flags = lua_isnoneornil(L, 8) ? 0 : Integer(L, 8);
    const int maxLength = lua_isnoneornil(L, 9) ? 0 : Integer(L, 9);

    // A field already open here commits its text now, while the registry still holds its
    // callbacks; after the writes below, its endEdit would go to the new table.
    StopTextField(*component, false, false);
    auto editor = std::make_unique<TabAwareTextEditor>();
    // Set before the text goes in, because the framework's editor gives text the colour in force
    // when it is inserted.
    for (int id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                   juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId,
                   juce::TextEditor::textColourId, juce::TextEditor::highlightedTextColourId})
        editor->setColour(id, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::highlightColourId, kSelectionColour);
    // Set on the process-wide default look and not on this editor, so other carets drawn with that
    // look's colour take it too.
    juce::LookAndFeel::getDefaultLookAndFeel().setColour(juce::CaretComponent::caretColourId, kCaretColour);
    editor->setIndents(0, 0);
    editor->setScrollbarsShown(false);
    // Hidden until bounds, text and flags are in place; the end of this function shows it.
    editor->setVisible(false);
    editor->setPopupMenuEnabled(true);
    component->addChildComponent(editor.get(), -1);
    // Stays valid after the move below, which hands over ownership but not a new object.
    TabAwareTextEditor* field = editor.get();
    TextFieldPart& part = PartOf(*component);
    part.Open(std::move(editor), std::make_unique<LuaTextFieldListener>(*component));
    // Measured while the editor is still empty. The text goes in later without a notification, so
    // the first report compares its size with that of an empty field.
    part.lastWidth = field->getTextWidth();
    part.lastHeight = field->getTextHeight();

    lua_pushvalue(L, 5);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
    // Stored as given, without a type check; ReportTextChanged tests for a table each time.
    lua_pushvalue(L, 7);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldCallbacksKey);
    lua_pushinteger(L, flags);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldFlagsKey);

    const bool multiLine = (flags & kTextFieldMultiLine) != 0;
    field->setMultiLine(multiLine, true);
    // In a multi-line field Return adds a line and never reaches the listener's return handler, so
    // it does not end the edit.
    field->setReturnKeyStartsNewLine(multiLine);
    // A maximum of 0, also used when the argument is nil, means no limit.
    field->setInputRestrictions(maxLength, juce::String());
    // With x 10 and width 100, a single-line field lies at 9 and is 100 wide, a multi-line one
    // lies at 9 and is 105 wide. LuaMoveTextField shifts x by the same 1, so the two must change
    // together.
    field->setBounds(x - 1, y, multiLine ? width + kMultiLineExtraWidth : width, height);
    const int textType = lua_type(L, 6);
    // Numbers are accepted and become their text; any other type leaves the field empty.
    if (textType == LUA_TSTRING || textType == LUA_TNUMBER) {
        size_t length = 0;
        const char* s = lua_tolstring(L, 6, &length);
        // False means no change notification, so opening a field does not itself call textChanged.
        field->setText(JuceText(std::string_view(s, length)), false);
    }
    // Must follow setText, as there is nothing to select before it.
    if (flags & kTextFieldSelectAll) field->selectAll();
    field->setReadOnly((flags & kTextFieldReadOnly) != 0);
    field->setVisible(true);
    if (field->isShowing()) field->grabKeyboardFocus();
    lua_settop(L, 0);
    return 0;
}

int LuaStopTextField(lua_State* L) {
    StopTextField(*LuaComponentArgument(L, 1), false, false);
    return 0;
}

int LuaCancelTextField(lua_State* L) {
    // Unlike Escape, a cancel from the script removes the field without calling endEdit.
    RemoveTextField(*LuaComponentArgument(L, 1));
    return 0;
}

int LuaGetTextFieldOwner(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
    return 1;
}

int LuaGetTextFieldText(lua_State* L) {
    TabAwareTextEditor* field = FieldArgument(L, 1);
    // Returning no values tells a script that no field is open, whereas an open empty field gives
    // an empty string.
    if (field == nullptr) return 0;
    PushText(L, field->getText());
    return 1;
}

int LuaSetTextFieldFont(lua_State* L) {
    const LuaFont* font = CheckLuaFont(L, 1);
    LuaComponent* component = LuaComponentArgument(L, 2);
    TextFieldPart* part = FindPartOf(*component);
    if (part == nullptr || part->Editor() == nullptr || font == nullptr) return 0;
    part->Editor()->applyFontToAllText(font->font, true);
    // The letters are the same but their measured size may not be, so the scripts get a full
    // report, textChanged included.
    ReportTextChanged(*component, *part);
    return 0;
}

int LuaSetTextFieldOrigin(lua_State* L) {
    const int x = Integer(L, 1);
    const int y = Integer(L, 2);
    TabAwareTextEditor* field = FieldArgument(L, 3);
    // Single-line fields ignore the call.
    if (field == nullptr || !field->isMultiLine()) return 0;
    if (juce::Viewport* view = field->View()) view->setViewPosition(x, y);
    return 0;
}

int LuaMoveTextField(lua_State* L) {
    const int x = Integer(L, 1);
    const int y = Integer(L, 2);
    if (TabAwareTextEditor* field = FieldArgument(L, 3)) field->setTopLeftPosition(x - 1, y);
    return 0;
}

int LuaMoveTextFieldCaret(lua_State* L) {
    const int x = Integer(L, 1);
    const int y = Integer(L, 2);
    TabAwareTextEditor* field = FieldArgument(L, 3);
    if (field == nullptr) return 0;
    juce::Point<int> scroll;
    if (juce::Viewport* view = field->View()) scroll = view->getViewPosition();
    // The given point counts from the start of the text, so the scroll offset is taken off: with
    // the view scrolled down by 40, y 50 is looked up at 10.
    field->setCaretPosition(field->getTextIndexAt(x - scroll.x, y - scroll.y));
    return 0;
}

int LuaSetTextFieldCaretPosition(lua_State* L) {
    const int index = Integer(L, 1);
    if (TabAwareTextEditor* field = FieldArgument(L, 2)) field->setCaretPosition(index);
    return 0;
}

int LuaSelectAllTextField(lua_State* L) {
    if (TabAwareTextEditor* field = FieldArgument(L, 1))
        field->setHighlightedRegion({0, field->getTotalNumChars()});
    lua_settop(L, 0);
    return 0;
}

int LuaSaveTextFieldEditState(lua_State* L) {
    TabAwareTextEditor* field = FieldArgument(L, 1);
    if (field == nullptr) return 0;
    const juce::Range<int> selection = field->getHighlightedRegion();
    // The order start, end, caret is the one LuaRestoreTextFieldEditState takes back.
    lua_pushinteger(L, selection.getStart());
    lua_pushinteger(L, selection.getEnd());
    lua_pushinteger(L, field->getCaretPosition());
    return 3;
}

int LuaRestoreTextFieldEditState(lua_State* L) {
    const int start = lua_isnoneornil(L, 1) ? 0 : Integer(L, 1);
    const int end = lua_isnoneornil(L, 2) ? 0 : Integer(L, 2);
    const int caret = lua_isnoneornil(L, 3) ? 0 : Integer(L, 3);
    TabAwareTextEditor* field = FieldArgument(L, 4);
    if (field == nullptr) return 0;
    // The caret goes first because placing it clears the selection. A saved 2 and 5 then selects
    // again, while 5 and 5 is an empty range and leaves just the caret.
    field->setCaretPosition(caret);
    if (start < end) field->setHighlightedRegion({start, end});
    return 0;
}

int LuaSetTextFieldReadOnly(lua_State* L) {
    // The one argument is both the flag and the component reference.
    const bool readOnly = lua_toboolean(L, 1) != 0;
    if (TabAwareTextEditor* field = FieldArgument(L, 1)) field->setReadOnly(readOnly);
    return 0;
}

namespace {

// Serves both colour functions, which take the component as their third argument.
int SetHighlight(lua_State* L) {
    const juce::Colour colour = ui::RGBAColourAt(L, 1, 1);
    if (TabAwareTextEditor* field = FieldArgument(L, 3)) field->setColour(juce::TextEditor::highlightColourId, colour);
    return 0;
}

}  // namespace

int LuaSetTextFieldHighlightColor(lua_State* L) { return SetHighlight(L); }

// The second colour has no part of the field to colour: the text itself stays transparent so
// that the scripts paint it.
int LuaSetTextFieldColors(lua_State* L) { return SetHighlight(L); }

int LuaSetTextFieldCaretVisible(lua_State* L) {
    // Only a real boolean passes: nil or a number raises an argument error even when no field is
    // open.
    if (!lua_isboolean(L, 1)) throw ArgumentError(1, std::string("boolean expected, got ") + luaL_typename(L, 1));
    const bool visible = lua_toboolean(L, 1) != 0;
    if (TabAwareTextEditor* field = FieldArgument(L, 3)) field->setCaretVisible(visible);
    return 0;
}

}  // namespace kiv
