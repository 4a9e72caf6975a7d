/*
 * Lays one text editor over a scripted component and keeps the component's Lua callbacks told
 * about it. The Lua functions find the editor through a part attached to the current component;
 * the part owns the editor and the listener that turns editor events into callback calls. Owner,
 * callbacks and flags live in the Lua registry, so opening a field must finish the previous one
 * before these entries are overwritten. A callback may close or replace the field that is calling
 * it, which is why code here holds its own share of the editor and compares a counter before
 * removing anything. Calls that scripts make on a closed field mostly do nothing.
 */
#include "gui/kiv_multi_line_text_field.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "gui/kiv_lua_component.h"
#include "gui/kiv_lua_font.h"
#include "gui/kiv_lua_function_field.h"
#include "gui/kiv_widget_support.h"
#include "lua/kiv_lua_bind.h"
#include "platform/kiv_threads.h"

namespace kiv {

namespace {

// Position, size, owner, text and callbacks table are required; flags (8) and maximum length (9)
// may be left out.
constexpr int kShowMinArguments = 7;
constexpr int kFontArgument = 5;
constexpr int kMultiLineExtraWidth = 5;
constexpr int kSingleLineTopOffset = 3;
// An alpha of 128 leaves the selection about half transparent, so what the script paints beneath
// it stays readable.
const juce::Colour kSelectionColour(juce::uint8(200), juce::uint8(200), juce::uint8(200), juce::uint8(128));
const juce::Colour kCaretColour(juce::uint8(200), juce::uint8(200), juce::uint8(200), juce::uint8(255));

// Callers record the stack top beforehand and restore it afterwards, so they need not care what is
// left there when no function is found.
bool PushFieldCallback(lua_State* L, const char* name) {
    return PushFunctionField(L, LUA_REGISTRYINDEX, kTextFieldCallbacksKey, name);
}

bool CallbacksIsTable(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldCallbacksKey);
    const bool table = lua_istable(L, -1);
    lua_pop(L, 1);
    return table;
}

// Any value but nil counts as an owner, even false.
bool OwnerIsSet(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
    const bool set = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return set;
}

// The editor keeps its text as UTF-8 between edits; the reports after one edit share it.
void PushEditorText(lua_State* L, const MultiLineTextEditor& editor) {
    // Pushed with its length, so a zero byte inside the text does not cut it short.
    const std::string& text = editor.GetTextUtf8();
    lua_pushlstring(L, text.data(), text.size());
}

// Declared ahead because the listener looks up the part while the part holds a listener by value.
class MultiLinePart;
MultiLinePart* FindPartOf(const LuaComponent& component);

// The component's listener: every event enters the component's lock and keeps a share of the
// editor, since the scripts it calls may close the field.
class FieldListener final : public MultiLineTextEditor::Listener {
public:
    explicit FieldListener(LuaComponent& component) : component_(component) {}

    void textEditorTextChanged(LineTextEditor&) override { Report(); }
    void TextInserted(LineTextEditor&) override { Report(); }
    // Return reaches the scripts as endEdit(text, true, false), Escape as endEdit(nil, false,
    // true).
    void textEditorReturnKeyPressed(LineTextEditor&) override { StopMultiLineTextField(component_, false, true); }
    void textEditorEscapeKeyPressed(LineTextEditor&) override {
        const auto keep = FindMultiLineTextField(component_);
        StopMultiLineTextField(component_, true, true);
    }
    void textEditorFocusLost(LineTextEditor&) override;
    void TabPressed(LineTextEditor&, bool shiftDown) override;
    void VisibleAreaChanged(const juce::Rectangle<int>& area) override;

    void Report();

private:
    LuaComponent& component_;
};

// The open field of one component and the size it last reported.
class MultiLinePart final : public LuaComponentPart {
public:
    static const char kKey;

    explicit MultiLinePart(LuaComponent& owner) : owner_(owner), listener_(owner) {}
    // The listener dies with the part, so an editor that someone else still shares must be
    // unhooked from it first.
    ~MultiLinePart() override { Drop(); }

    void OnOwnerClosing(LuaComponent& owner) override {
        // A dialog's own state hears the commit before it closes; a shared state lives on.
        if (owner.OwnsState()) StopMultiLineTextField(owner, false, false);
        else RemoveMultiLineTextField(owner);
    }

    const std::shared_ptr<MultiLineTextEditor>& Editor() const { return editor_; }
    FieldListener& Listener() { return listener_; }

    // Drops a field still open without an endEdit. Raising the counter is how
    // StopMultiLineTextField notices that its field has been replaced. The editor gets the
    // listener through two registrations, and Drop has to undo both.
    void Open(std::shared_ptr<MultiLineTextEditor> editor) {
        Drop();
        ++opened;
        editor_ = std::move(editor);
        editor_->SetTextFieldListener(&listener_);
        editor_->addListener(&listener_);
    }

    // Unhooked first: taking the editor away moves the focus, which must not reach the scripts.
    // Whoever still holds a share (a row or an event that is running) deletes it later, on the
    // message thread.
    void Drop() {
        // Makes a second call harmless, such as the destructor's after the field was already
        // removed.
        if (!editor_) return;
        editor_->removeListener(&listener_);
        editor_->SetTextFieldListener(nullptr);
        owner_.removeChildComponent(editor_.get());
        editor_.reset();
    }

    // The size from the latest report; textSizeChanged is called only when a new measurement
    // differs from it.
    int lastWidth = 0;
    int lastHeight = 0;
    // True while endEdit and the passed-on key run, so a stop requested from inside them returns
    // at once instead of calling endEdit again.
    bool stopping = false;
    // Counts the fields opened in this part. It is compared only for equality.
    unsigned opened = 0;

private:
    LuaComponent& owner_;
    FieldListener listener_;
    std::shared_ptr<MultiLineTextEditor> editor_;
};
const char MultiLinePart::kKey = 0;

MultiLinePart* FindPartOf(const LuaComponent& component) { return component.FoundPart<MultiLinePart>(); }

// Used only when a field is opened; the other functions go through FindPartOf and must handle
// null, since a component may never have had a field.
MultiLinePart& PartOf(LuaComponent& component) { return component.EnsurePart<MultiLinePart>(component); }

// Sends textChanged first and then, if the layout has another size, textSizeChanged. Without a
// callbacks table nothing is sent and the recorded size stays as it was.
void FieldListener::Report() {
    MultiLinePart* part = FindPartOf(component_);
    lua_State* L = component_.GetLuaState();
    if (part == nullptr || L == nullptr) return;
    // A copy, not a reference: Drop resets the part's own pointer, and the editor is still
    // measured after the callback.
    const std::shared_ptr<MultiLineTextEditor> editor = part->Editor();
    if (!editor) return;
    ScopedLock guard(component_.GetLock());
    const int top = lua_gettop(L);
    if (CallbacksIsTable(L)) {
        if (PushFieldCallback(L, "textChanged")) {
            PushEditorText(L, *editor);
            lua_pcall(L, 1, 0, 0);
        }
        // Also discards the error value of a failed callback, so a script error does not stop the
        // size report.
        lua_settop(L, top);
        // Measured after textChanged, because that callback may itself change the text or the
        // font.
        const int width = editor->getTextWidth();
        const int height = MultiLineReportedHeight(editor->getTextHeight(), editor->getFont().getHeight());
        // The part outlives its fields; the callback may have opened another one meanwhile, whose
        // size it then records.
        if ((width != part->lastWidth || height != part->lastHeight) && PushFieldCallback(L, "textSizeChanged")) {
            lua_pushinteger(L, width);
            lua_pushinteger(L, height);
            lua_pcall(L, 2, 0, 0);
        }
        // Recorded even if there is no textSizeChanged function or it failed, so the same size is
        // not offered again.
        part->lastWidth = width;
        part->lastHeight = height;
    }
    lua_settop(L, top);
}

void FieldListener::textEditorFocusLost(LineTextEditor& editor) {
    lua_State* L = component_.GetLuaState();
    if (L == nullptr) return;
    bool open = false;
    {
        // The lock covers only the registry read and is released before the focus is moved.
        ScopedLock guard(component_.GetLock());
        open = OwnerIsSet(L);
    }
    // The field keeps the focus while an owner is recorded: the script ends the edit.
    if (open && editor.isShowing()) editor.grabKeyboardFocus();
}

void FieldListener::TabPressed(LineTextEditor&, bool shiftDown) {
    lua_State* L = component_.GetLuaState();
    if (L == nullptr) return;
    // The callback may close the field while the editor is still in the middle of this event; the
    // share keeps it alive until the handler returns.
    const auto keep = FindMultiLineTextField(component_);
    ScopedLock guard(component_.GetLock());
    const int top = lua_gettop(L);
    if (PushFieldCallback(L, "tabPressed")) {
        lua_pushboolean(L, shiftDown ? 1 : 0);
        lua_pcall(L, 1, 0, 0);
    }
    lua_settop(L, top);
}

// Passes x, y, width and height of the visible area. Unlike the other callbacks here, a failure is
// printed.
void FieldListener::VisibleAreaChanged(const juce::Rectangle<int>& area) {
    lua_State* L = component_.GetLuaState();
    if (L == nullptr) return;
    const auto keep = FindMultiLineTextField(component_);
    ScopedLock guard(component_.GetLock());
    const int top = lua_gettop(L);
    if (PushFieldCallback(L, "visibleAreaChanged")) {
        lua_pushinteger(L, area.getX());
        lua_pushinteger(L, area.getY());
        lua_pushinteger(L, area.getWidth());
        lua_pushinteger(L, area.getHeight());
        if (lua_pcall(L, 4, 0, 0) != 0) {
            const int type = lua_type(L, -1);
            // lua_tostring gives null for an error value such as a table or nil, which must not
            // reach the %s below.
            if (type == LUA_TSTRING || type == LUA_TNUMBER) {
                std::printf("Error calling visibleAreaChanged: %s", lua_tostring(L, -1));
                std::fflush(stdout);
            }
        }
    }
    lua_settop(L, top);
}

// A geometry argument of showMultiLineTextField: read without a type check (a non-number is 0).
double GeometryNumber(lua_State* L, int index) { return lua_isnumber(L, index) ? lua_tonumber(L, index) : 0.0; }

// A plain cast of a double outside the range of int would be undefined, hence the clamp.
int IntegerAt(lua_State* L, int index) {
    const double v = ui::FiniteNumberAt(L, index, index);
    return lua::impl::ClampToInteger<int>(v);
}

// Missing and nil both read as 0, which for the flags means none set.
int OptionalIntegerAt(lua_State* L, int index) { return lua_isnoneornil(L, index) ? 0 : IntegerAt(L, index); }

// The field of the current component, or empty.
std::shared_ptr<MultiLineTextEditor> CurrentField(lua_State* L) {
    // Callers fetch the field before reading their arguments but test it afterwards, so arguments
    // are checked even when no field is open.
    return FindMultiLineTextField(*GetCurrentLuaComponent(L, true));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

MultiLineTextEditor::MultiLineTextEditor() {
    // Text, background and outlines start out invisible; what remains to be seen is the selection
    // and the caret.
    for (int id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                   juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId,
                   juce::TextEditor::textColourId, juce::TextEditor::highlightedTextColourId})
        setColour(id, juce::Colours::transparentBlack);
    setColour(juce::TextEditor::highlightColourId, kSelectionColour);
    getLookAndFeel().setColour(juce::CaretComponent::caretColourId, kCaretColour);
    // Stays hidden until LuaShowMultiLineTextField has set its bounds, text and flags.
    setVisible(false);
}

// Rounds to the nearest whole number of lines, then up to a whole pixel. With lines of 16.5, a
// height of 50 is 3.03 lines, so 3 lines or 49.5, reported as 50. With lines of 16, a height of 40
// is 2.5 lines, so 3 lines, reported as 48.
int MultiLineReportedHeight(int textHeight, float lineHeight) {
    // Written as a negation so that NaN is caught along with zero and negative heights; the
    // division below needs a positive finite value.
    if (!(lineHeight > 0.0f) || !std::isfinite(lineHeight)) return 0;
    const float lines = static_cast<float>(textHeight) / lineHeight;
    const double whole = std::floor(static_cast<double>(lines) + 0.5);
    const float height = static_cast<float>(whole) * lineHeight;
    return static_cast<int>(std::ceil(height));
}

std::shared_ptr<MultiLineTextEditor> FindMultiLineTextField(const LuaComponent& component) {
    MultiLinePart* part = FindPartOf(component);
    return part != nullptr ? part->Editor() : nullptr;
}

std::shared_ptr<MultiLineTextEditor> CreateMultiLineTextField(LuaComponent& component) {
    // The endEdit run here may open a field of its own. That one is then dropped by Open below
    // without an endEdit, as is the old field when this is called from inside its own endEdit.
    if (FindMultiLineTextField(component)) StopMultiLineTextField(component, false, false);
    auto editor = ui::MakeWidget<MultiLineTextEditor>();
    MultiLinePart& part = PartOf(component);
    // Added as a child but not made visible; the index -1 puts it in front of the other children.
    component.addChildComponent(editor.get(), -1);
    part.Open(editor);
    // The starting size for the comparison in Report, so that opening the field sends no
    // textSizeChanged by itself.
    part.lastWidth = editor->getTextWidth();
    part.lastHeight = editor->getTextHeight();
    return editor;
}

// The owner entry is cleared before the editor goes, so a focus change during removal finds no
// owner recorded. Without a Lua state there is no entry to clear and only the editor is dropped.
void RemoveMultiLineTextField(LuaComponent& component) {
    MultiLinePart* part = FindPartOf(component);
    if (part != nullptr && part->Editor()) {
        if (lua_State* L = component.GetLuaState()) {
            ScopedLock guard(component.GetLock());
            lua_pushnil(L);
            lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
            part->Drop();
        } else {
            part->Drop();
        }
    }
    // Runs even when no field was open, so cancelling without a field still gives a showing
    // component the focus.
    if (component.isShowing()) component.grabKeyboardFocus();
}

// Ends the edit in a fixed order: endEdit, the key passed on if wanted, then removal. The field is
// still open and its owner still recorded while endEdit runs, so scripts can query both. Without a
// Lua state the field is removed with no callback.
void StopMultiLineTextField(LuaComponent& component, bool cancelled, bool byKey) {
    MultiLinePart* part = FindPartOf(component);
    const std::shared_ptr<MultiLineTextEditor> editor = part != nullptr ? part->Editor() : nullptr;
    if (!editor || part->stopping) return;   // endEdit itself may open or stop fields
    lua_State* L = component.GetLuaState();
    if (L == nullptr) {
        RemoveMultiLineTextField(component);
        return;
    }
    // Remembered to recognise this field after the callbacks. If it is 3 here and endEdit opens
    // another field, the counter becomes 4 and the removal at the end is skipped, leaving the new
    // field in place.
    const unsigned field = part->opened;
    {
        // Reset when the block is left, by an exception too, and before the field is removed.
        const juce::ScopedValueSetter<bool> stopping(part->stopping, true);
        ScopedLock guard(component.GetLock());
        const int top = lua_gettop(L);
        if (PushFieldCallback(L, "endEdit")) {
            if (cancelled) lua_pushnil(L);
            else PushEditorText(L, *editor);
            // The two flags are never both true; both are false when a script or a closing
            // component ended the edit.
            lua_pushboolean(L, byKey && !cancelled);
            lua_pushboolean(L, cancelled && byKey);
            lua_pcall(L, 3, 0, 0);
        }
        lua_settop(L, top);
        if (byKey) {
            lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldFlagsKey);
            // A flags entry that is not a number counts as not asking for the key.
            const bool forward =
                lua_isnumber(L, -1) && (static_cast<long long>(lua_tonumber(L, -1)) & kTextFieldForwardEndKey) != 0;
            lua_pop(L, 1);
            if (forward)
                component.keyPressed(juce::KeyPress(cancelled ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey));
        }
        lua_settop(L, top);
    }
    // A field the scripts opened meanwhile stays.
    if (part->opened == field) RemoveMultiLineTextField(component);
}

// ---------------------------------------------------------------------------------------------

int LuaSetMultiLineTextFieldFont(lua_State* L) {
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    const LuaFont* font = CheckLuaFont(L, kFontArgument);
    const auto editor = FindMultiLineTextField(*component);
    if (!editor) return 0;
    if (font == nullptr) {
        std::printf("Doesn't exist.\n");
        std::fflush(stdout);
        return 0;
    }
    // Applied to the text already entered as well as to what is typed later.
    editor->applyFontToAllText(font->font, true);
    // A new font changes the laid-out size without an edit, so the report is made by hand; the
    // scripts also get a textChanged with unchanged text.
    if (MultiLinePart* part = FindPartOf(*component)) part->Listener().Report();
    return 0;
}

int LuaSetMultiLineTextFieldOrigin(lua_State* L) {
    const auto editor = CurrentField(L);
    const int x = ui::CoordinateAt(L, 1, 1);
    const int y = ui::CoordinateAt(L, 2, 2);
    // Does nothing for a single-line field, unlike LuaSetMultiLineTextFieldScrollPosition, which
    // asks only for a viewport.
    if (!editor || !editor->isMultiLine()) return 0;
    if (juce::Viewport* view = editor->View()) view->setViewPosition(x, y);
    return 0;
}

int LuaMoveMultiLineTextFieldCaret(lua_State* L) {
    const auto editor = CurrentField(L);
    const int x = ui::CoordinateAt(L, 1, 1);
    const int y = ui::CoordinateAt(L, 2, 2);
    if (!editor) return 0;
    juce::Point<int> view;
    if (juce::Viewport* v = editor->View()) view = v->getViewPosition();
    // The script's point is measured from the top of the whole text, the lookup from the visible
    // part. Scrolled down by 200, a y of 230 becomes 30.
    editor->setCaretPosition(editor->getTextIndexAt(x - view.x, y - view.y));
    return 0;
}

int LuaSetMultiLineTextFieldCaretPosition(lua_State* L) {
    const auto editor = CurrentField(L);
    const int index = IntegerAt(L, 1);
    if (!editor) return 0;
    // The index counts from 0 and is held within the text: with 12 characters, -3 becomes 0 and 40
    // becomes 12, the place after the last one.
    editor->setCaretPosition(juce::jlimit(0, editor->getTotalNumChars(), index));
    return 0;
}

// Replaces any open field and takes the focus if the new one is showing. With fewer than seven
// arguments it returns without touching the open field.
int LuaShowMultiLineTextField(lua_State* L) {
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    if (lua_gettop(L) < kShowMinArguments) return 0;
    // Both are read before the old field is stopped, so a rejected value leaves that field open.
    const int flags = OptionalIntegerAt(L, 8);
    const int maxLength = std::max(0, OptionalIntegerAt(L, 9));
    // Must come before the registry entries are written: the old field's endEdit has to reach the
    // old callbacks, and its removal sets the owner to nil, which would wipe out a new owner
    // stored earlier.
    const auto editor = CreateMultiLineTextField(*component);

    const int x = ui::BoundedCoordinate(GeometryNumber(L, 1));
    const int y = ui::BoundedCoordinate(GeometryNumber(L, 2));
    const int width = ui::BoundedExtent(GeometryNumber(L, 3));
    const int height = ui::BoundedExtent(GeometryNumber(L, 4));

    lua_pushvalue(L, 5);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
    lua_pushvalue(L, 7);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldCallbacksKey);
    lua_pushinteger(L, flags);
    lua_setfield(L, LUA_REGISTRYINDEX, kTextFieldFlagsKey);

    const bool multiLine = (flags & kTextFieldMultiLine) != 0;
    editor->setMultiLine(multiLine, true);
    editor->setReturnKeyStartsNewLine(multiLine);
    editor->setInputRestrictions(maxLength);
    // For x 10, y 20, width 100 and height 50, a multi-line field gets 9, 20, 105, 50 and a
    // single-line one 9, 23, 100, 50.
    if (multiLine) editor->setBounds(x - 1, y, width + kMultiLineExtraWidth, height);
    else editor->setBounds(x - 1, y + kSingleLineTopOffset, width, height);
    // A value of another type, nil included, leaves the field empty rather than being an error.
    const int textType = lua_type(L, 6);
    if (textType == LUA_TSTRING || textType == LUA_TNUMBER) editor->setText(ui::TextAt(L, 6, 6), false);
    if (flags & kTextFieldSelectAll) editor->selectAll();
    editor->setReadOnly((flags & kTextFieldReadOnly) != 0);
    // The typed text stays invisible until LuaSetMultiLineTextFieldTextColor gives it a colour.
    editor->setColour(juce::TextEditor::textColourId, juce::Colour(0x00000000));
    editor->setVisible(true);
    // A component can take the keyboard focus only while it is showing, so this follows
    // setVisible.
    if (editor->isShowing()) editor->grabKeyboardFocus();
    return 0;
}

// Gives nil once the field is removed, since the removal clears the entry.
int LuaGetMultiLineTextFieldOwner(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kTextFieldOwnerKey);
    return 1;
}

int LuaStopMultiLineTextField(lua_State* L) {
    // The scripts' own stop commits: endEdit gets the text with both key flags false.
    StopMultiLineTextField(*GetCurrentLuaComponent(L, true), false, false);
    return 0;
}

int LuaCancelMultiLineTextField(lua_State* L) {
    // Discards the edit without calling endEdit.
    RemoveMultiLineTextField(*GetCurrentLuaComponent(L, true));
    return 0;
}

int LuaSetMultiLineTextFieldColors(lua_State* L) {
    const auto editor = CurrentField(L);
    const juce::Colour highlight = ui::ScriptColourAt(L, 1, 1);
    ui::FiniteNumberAt(L, 2, 2);
    if (editor) editor->setColour(juce::TextEditor::highlightColourId, highlight);
    return 0;
}

int LuaSetMultiLineTextFieldTextColor(lua_State* L) {
    const auto editor = CurrentField(L);
    const juce::Colour colour = ui::ScriptColourAt(L, 1, 1);
    if (editor) editor->setColour(juce::TextEditor::textColourId, colour);
    return 0;
}

int LuaSelectAllMultiLineTextField(lua_State* L) {
    if (const auto editor = CurrentField(L)) editor->setHighlightedRegion({0, editor->getTotalNumChars()});
    return 0;
}

// Returns selection start, selection end (exclusive) and caret, the order in which
// LuaRestoreMultiLineTextFieldEditState takes them; nothing is returned without a field.
int LuaSaveMultiLineTextFieldEditState(lua_State* L) {
    const auto editor = CurrentField(L);
    if (!editor) return 0;
    const juce::Range<int> selection = editor->getHighlightedRegion();
    lua_pushinteger(L, selection.getStart());
    lua_pushinteger(L, selection.getEnd());
    lua_pushinteger(L, editor->getCaretPosition());
    return 3;
}

int LuaRestoreMultiLineTextFieldEditState(lua_State* L) {
    const auto editor = CurrentField(L);
    const int start = OptionalIntegerAt(L, 1);
    const int end = OptionalIntegerAt(L, 2);
    const int caret = OptionalIntegerAt(L, 3);
    if (!editor) return 0;
    // The caret goes first so that the selection has the last word. With 5, 5, 5 there is no
    // selection to restore and only the caret moves.
    editor->setCaretPosition(caret);
    if (start < end) editor->setHighlightedRegion({start, end});
    return 0;
}

int LuaSetMultiLineTextFieldReadOnly(lua_State* L) {
    // Lua's truth rules apply: a missing argument, nil or false makes the field editable, while 0
    // makes it read-only.
    const bool readOnly = lua_toboolean(L, 1) != 0;
    if (const auto editor = CurrentField(L)) editor->setReadOnly(readOnly);
    return 0;
}

int LuaGetMultiLineTextFieldText(lua_State* L) {
    const auto editor = CurrentField(L);
    if (!editor) return 0;
    PushEditorText(L, *editor);
    return 1;
}

int LuaMoveMultiLineTextField(lua_State* L) {
    const auto editor = CurrentField(L);
    const int x = ui::CoordinateAt(L, 1, 1);
    const int y = ui::CoordinateAt(L, 2, 2);
    // The same shift of one pixel to the left as when the field was shown, so passing the same x
    // keeps it in place.
    if (editor) editor->setTopLeftPosition(x - 1, y);
    return 0;
}

int LuaSetMultiLineTextFieldScrollPosition(lua_State* L) {
    const auto editor = CurrentField(L);
    const int x = ui::CoordinateAt(L, 1, 1);
    const int y = ui::CoordinateAt(L, 2, 2);
    if (!editor) return 0;
    if (juce::Viewport* view = editor->View()) view->setViewPosition(x, y);
    return 0;
}

}  // namespace kiv
