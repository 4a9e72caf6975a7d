// NGTextEditor: single-line native text editors that scripts create as objects, place into any
// scripted component, style, and hear from once per edit, through
// callbacks.heavyControlCallback(id, "_OnStoppedEditing", reason, text).
// Message thread only; the event takes the state's lock.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

#include "gui/kiv_widget_support.h"
#include "platform/kiv_threads.h"

namespace kiv {

class NGTextEditor : public juce::TextEditor, public juce::TextEditor::Listener, public ui::LuaBoundWidget {
public:
    /// Why an edit ended, as the scripts read it.
    static constexpr const char* kReasonEnter = "Enter";
    static constexpr const char* kReasonEscape = "Escape";
    static constexpr const char* kReasonFocusLost = "FocusLost";
    /// The event name the scripts get.
    static constexpr const char* kEventName = "_OnStoppedEditing";

    /// Adds the global class NGTextEditor to the state; editors made there take this lock.
    static void Register(lua_State* L, Lock lock);

    NGTextEditor(lua_State* L, Lock lock);
    ~NGTextEditor() override;

    /// Borders that centre one line of the current font vertically, with the margins at the sides.
    void UpdateBorders();
    /// Stores the margins and recomputes the borders.
    void SetMargins(int left, int right);
    /// Whether losing the focus empties the selection.
    void SetClearSelectionOnFocusLost(bool clear) { clearSelectionOnFocusLost_ = clear; }
    /// True from focus gained until the edit ends.
    bool IsEditing() const { return editing_; }
    /// Ends the edit: focus to the parent, then the script event with the reason and the text.
    void EndEdit(const char* reason);

    /// No more events once Lua has collected the object.
    void DetachFromLua() override { L_ = nullptr; }

    /// Tab does nothing (the key is consumed).
    virtual void TabPressed(bool shift) {}

    // juce::TextEditor
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    // juce::TextEditor::Listener
    void textEditorTextChanged(juce::TextEditor&) override {}
    void textEditorReturnKeyPressed(juce::TextEditor&) override { EndEdit(kReasonEnter); }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { EndEdit(kReasonEscape); }
    void textEditorFocusLost(juce::TextEditor&) override {}

private:
    std::atomic<lua_State*> L_;   // null once Lua collected the object (maybe on another thread)
    Lock lock_;
    int leftMargin_ = 0;
    int rightMargin_ = 0;
    bool clearSelectionOnFocusLost_ = true;
    bool editing_ = false;
};

}  // namespace kiv
