/*
 * Gives scripts the global class NGTextEditor, whose objects are JUCE text editors that report the
 * end of an edit. Register stores the state's lock in the registry and binds the methods; a later
 * call of the class reads that lock back and builds an editor with it. Gaining focus opens an
 * edit, and Enter, Escape or losing focus closes it through EndEdit, which moves the focus, takes
 * the lock and calls the script.
 */
#include "gui/kiv_ng_text_editor.h"

#include <memory>
#include <string>

#include "gui/kiv_component_hand_over.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_lua_font.h"
#include "gui/kiv_widget_support.h"
#include "lua/kiv_lua_bind.h"

namespace kiv {

namespace {

using lua::ArgumentError;

constexpr int kTabKeyCode = 9;
const juce::Colour kHighlight(juce::uint8(0), juce::uint8(0), juce::uint8(255), juce::uint8(255));

// The lock every editor of a state takes, recorded at registration (one per state).
const char kLockKey = 0;

// The address of kLockKey is the registry key, so no string key can collide with it. A state
// without the entry yields null.
Lock RegisteredLock(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kLockKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    Lock lock = static_cast<Lock>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return lock;
}

// NGTextEditor(...): arguments are ignored.
int NewEditor(lua_State* L) {
    // The editor keeps this state for its later events, and a coroutine that called the class may
    // be collected before then; hence the main thread.
    auto editor = ui::MakeWidget<NGTextEditor>(lua::MainThread(L), RegisteredLock(L));
    lua::Stack<std::shared_ptr<NGTextEditor>>::Push(L, editor);
    return 1;
}

// Nil or no argument takes the editor out of its parent. Otherwise the light userdata is looked up
// among the live components before use, so a stale reference raises an error instead of being
// followed.
void SetParent(NGTextEditor* self, lua_State* L) {
    if (lua_isnoneornil(L, 2)) {
        if (juce::Component* parent = self->getParentComponent()) parent->removeChildComponent(self);
        return;
    }
    if (!lua_islightuserdata(L, 2))
        throw ArgumentError(2, std::string("component reference expected, got ") + luaL_typename(L, 2));
    LuaComponent* component = FindLiveLuaComponent(lua_touserdata(L, 2));
    if (component == nullptr) throw LuaComponentLookupError(kDeletedReferenceMessage);
    if (self->getParentComponent() == component) return;
    CheckComponentHandOver(*self, *component, ComponentHandOver::kParentOnly, 2);
    // Unlike addAndMakeVisible, this leaves visibility alone: an editor stays hidden until
    // SetVisible(true).
    component->addChildComponent(self);
}

}  // namespace

void NGTextEditor::Register(lua_State* L, Lock lock) {
    lua_pushlightuserdata(L, const_cast<char*>(&kLockKey));
    lua_pushlightuserdata(L, lock);
    lua_rawset(L, LUA_REGISTRYINDEX);
    {
        lua::Binding binding(L);
        binding.beginClass<NGTextEditor>("NGTextEditor")
            .addMethod("UniqueId", [](NGTextEditor* self, lua_State* S) {
                // The same pointer that EndEdit passes as the event's first argument, so a script
                // can match an event to its object.
                lua_pushlightuserdata(S, self);
                return lua::Pushed{1};
            })
            .addMethod("SetParent", [](NGTextEditor* self, lua_State* S) { SetParent(self, S); })
            .addMethod("SetVisible", [](NGTextEditor* self, bool visible) { self->setVisible(visible); })
            .addMethod("GrabKeyboardFocus",
                       [](NGTextEditor* self) {
                           if (self->isShowing()) self->grabKeyboardFocus();
                       })
            .addMethod("SetSelectAllOnFocus", [](NGTextEditor* self, bool on) { self->setSelectAllWhenFocused(on); })
            .addMethod("SetClearSelectionOnFocusLost",
                       [](NGTextEditor* self, bool on) { self->SetClearSelectionOnFocusLost(on); })
            .addMethod("SetFrame",
                       [](NGTextEditor* self, lua_State* S) {
                           const int x = ui::CoordinateAt(S, 2, 2);
                           const int y = ui::CoordinateAt(S, 3, 3);
                           const int w = ui::ExtentAt(S, 4, 4);
                           const int h = ui::ExtentAt(S, 5, 5);
                           self->setBounds(x, y, w, h);
                           self->UpdateBorders();
                       })
            .addMethod("SetText", [](NGTextEditor* self, lua_State* S) { self->setText(ui::TextAt(S, 2, 2), true); })
            .addMethod("SetFont",
                       [](NGTextEditor* self, lua_State* S) {
                           const LuaFont* font = CheckLuaFont(S, 2);
                           if (font == nullptr) return;
                           self->applyFontToAllText(font->font, true);
                           self->UpdateBorders();
                       })
            .addMethod("SetTextColor",
                       [](NGTextEditor* self, lua_State* S) {
                           const juce::Colour c = ui::ScriptColourAt(S, 2, 2);
                           self->applyColourToAllText(c, true);
                           // JUCE draws selected text in a colour of its own; setting both keeps
                           // the text the same inside a selection.
                           self->setColour(juce::TextEditor::highlightedTextColourId, c);
                       })
            .addMethod("SetBackgroundColor",
                       [](NGTextEditor* self, lua_State* S) {
                           self->setColour(juce::TextEditor::backgroundColourId, ui::ScriptColourAt(S, 2, 2));
                       })
            .addMethod("SetHighlightColor",
                       [](NGTextEditor* self, lua_State* S) {
                           self->setColour(juce::TextEditor::highlightColourId, ui::ScriptColourAt(S, 2, 2));
                       })
            .addMethod("SetMargins",
                       [](NGTextEditor* self, lua_State* S) {
                           const int left = ui::CoordinateAt(S, 2, 2);
                           const int right = ui::CoordinateAt(S, 3, 3);
                           self->SetMargins(juce::jlimit(0, ui::kMaxWidgetExtent, left),
                                            juce::jlimit(0, ui::kMaxWidgetExtent, right));
                       })
            .endClass();
    }
    lua::SetClassCall(L, nullptr, "NGTextEditor", lua::Guarded<NewEditor>);
}

NGTextEditor::NGTextEditor(lua_State* L, Lock lock) : juce::TextEditor(juce::String()), L_(L), lock_(lock) {
    setPasswordCharacter(0);
    // JUCE indents text by a few pixels by default; with that at zero, the borders from
    // UpdateBorders alone place it.
    setIndents(0, 0);
    setScrollbarsShown(false);
    setVisible(false);
    setPopupMenuEnabled(false);
    addListener(this);
    for (int id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                   juce::TextEditor::focusedOutlineColourId})
        setColour(id, juce::Colours::transparentBlack);
    setColour(juce::TextEditor::highlightColourId, kHighlight);
    setSelectAllWhenFocused(true);
}

// Listener is a later base than juce::TextEditor and so is destroyed first; the listener list must
// drop this object before that.
NGTextEditor::~NGTextEditor() { removeListener(this); }

void NGTextEditor::UpdateBorders() {
    // The odd pixel goes below the text: a height of 30 with a font of 17.4 gives free 13, top 6
    // and bottom 7. SetFrame and SetFont call this again because they change these inputs.
    const int free = getHeight() - static_cast<int>(getFont().getHeight() + 0.5f);
    const int top = free / 2;
    setBorder(juce::BorderSize<int>(top, leftMargin_, free - top, rightMargin_));
}

void NGTextEditor::SetMargins(int left, int right) {
    leftMargin_ = left;
    rightMargin_ = right;
    UpdateBorders();
}

bool NGTextEditor::keyPressed(const juce::KeyPress& key) {
    if (key.getKeyCode() == kTabKeyCode) {
        TabPressed(key.getModifiers().isShiftDown());
        return true;
    }
    return juce::TextEditor::keyPressed(key);
}

void NGTextEditor::focusGained(FocusChangeType cause) {
    editing_ = true;
    juce::TextEditor::focusGained(cause);
}

void NGTextEditor::focusLost(FocusChangeType cause) {
    if (clearSelectionOnFocusLost_) setHighlightedRegion({0, 0});
    if (editing_) EndEdit(kReasonFocusLost);
    juce::TextEditor::focusLost(cause);
}

void NGTextEditor::EndEdit(const char* reason) {
    // Cleared before the focus moves below: that move can call focusLost, which would otherwise
    // end the same edit again with FocusLost.
    editing_ = false;
    // The script may drop its object during the event: the editor then goes later, on the
    // message loop, so it is still whole here.
    if (auto* parent = dynamic_cast<LuaComponent*>(getParentComponent())) {
        if (parent->isShowing()) parent->grabKeyboardFocus();
    } else if (getParentComponent() == nullptr || hasKeyboardFocus(true)) {
        // With no parent the focus is dropped outright. Under a parent that is not a LuaComponent
        // it is dropped only while the editor still holds it, so focus that has already gone
        // elsewhere stays there.
        juce::Component::unfocusAllComponents();
    }
    // A detached editor skips the lock. The pointer is read again under it, since DetachFromLua
    // may run on another thread while this one waits.
    if (L_.load() == nullptr) return;
    ScopedLock guard(lock_);
    lua_State* const L = L_.load();
    if (L == nullptr) return;   // collected meanwhile by a thread that held the lock
    const int top = lua_gettop(L);
    // Raw lookups: this runs outside any Lua call, where a raised error could not be caught.
    lua_pushliteral(L, "callbacks");
    lua_rawget(L, LUA_GLOBALSINDEX);
    // Whichever way this goes, one value is left at top + 1: the field when callbacks is a table,
    // otherwise what the global held.
    if (lua_istable(L, -1)) {
        lua_pushliteral(L, "heavyControlCallback");
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    lua_pushlightuserdata(L, this);
    lua_pushstring(L, kEventName);
    lua_pushstring(L, reason);
    ui::PushText(L, getText());
    std::string error;
    // A looked-up value that is not a function is skipped without an error, and lua_settop drops
    // it together with the four arguments.
    if (lua_isfunction(L, top + 1) && !lua::PCallWithTraceback(L, 4, 0, &error))
        ui::ReportCallbackError("callbacks.heavyControlCallback", error);
    lua_settop(L, top);
}

}  // namespace kiv
