// Popup values: a speech bubble that a script opens next to a point of its component to show a
// value (createPopupValue), or to let the user type one (createPopupValueEditor). Each is a
// temporary always-on-top desktop window drawn at the component's scale, its arrow on the point.
// Message thread only; editor events take the creating state's lock.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "gui/kiv_widget_support.h"

namespace kiv::ui {

/// Height of every popup, unscaled.
constexpr int kPopupValueHeight = 25;
/// Width of the bubble's arrow part (the body starts here).
constexpr float kPopupArrowWidth = 8.0f;
/// Width when neither "width" nor "textWidth" is given.
constexpr int kPopupDefaultWidth = 65;
/// Added to "textWidth" for the bubble around the text.
constexpr float kPopupTextPadding = 18.0f;

/// Look of one popup, from its options table.
struct PopupValueStyle {
    juce::Colour background{0xff000000};
    juce::Colour border{0xff444444};
    juce::Colour text{0xffffffff};
    float borderWidth = 1.0f;
    float cornerRadius = 5.0f;
    juce::Font font;
    int width = kPopupDefaultWidth;
};

/// The popup width for the options: the larger of (int)(textWidth + 18) and (int)width, where
/// width defaults to 65 only when textWidth is 0.
int PopupValueWidth(double textWidth, double width, bool widthGiven);
/// Top-left of the window for a popup of that scaled height whose arrow touches (x, y) of a
/// component at screen position `screen` drawn at scale s.
juce::Point<int> PopupValuePosition(juce::Point<int> screen, int x, int y, float s, int wrapperHeight);

/// The bubble outline of a popup of that style.
juce::Path MakePopupBubble(const PopupValueStyle& style);

/// A bubble showing a text.
class PopupValue : public juce::Component {
public:
    explicit PopupValue(const PopupValueStyle& style);
    /// Stores the text and repaints.
    void SetText(const juce::String& text);
    const juce::String& GetText() const { return text_; }
    void paint(juce::Graphics& g) override;

private:
    PopupValueStyle style_;
    juce::Path bubble_;
    juce::String text_;
    juce::Rectangle<float> textArea_;
};

/// A bubble holding a one-line text field; Return, Escape and focus loss go to a script function.
class PopupValueEditor : public juce::Component, public juce::TextEditor::Listener, public LuaBoundWidget {
public:
    /// Events as the script receives them.
    static constexpr const char* kReturnPressed = "returnPressed";
    static constexpr const char* kEscapePressed = "escapePressed";
    static constexpr const char* kLostFocus = "lostFocus";

    PopupValueEditor(const PopupValueStyle& style, juce::Colour cursor, juce::Colour highlight);
    /// Keeps the script function at index (any other value: no events).
    void SetCallback(lua_State* L, int index, Lock lock) { callback_.Store(L, index, lock); }
    /// Replaces the text (with change notification) and selects all of it.
    void SetText(const juce::String& text);
    juce::String GetText() const { return editor_.getText(); }
    /// No more events.
    void ReleaseCallback() { callback_.Release(); }
    juce::TextEditor& Editor() { return editor_; }
    /// Calls the script function with the event name, under the lock.
    void DeliverEvent(const char* name);

    void DetachFromLua() override { callback_.ReleaseUnlocked(); }
    void paint(juce::Graphics& g) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override { DeliverEvent(kReturnPressed); }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { DeliverEvent(kEscapePressed); }
    void textEditorFocusLost(juce::TextEditor&) override { DeliverEvent(kLostFocus); }

private:
    PopupValueStyle style_;
    juce::Path bubble_;
    LockedLuaCallback callback_;
    juce::TextEditor editor_;
};

/// The desktop window of a popup: its content at (0, 0), scaled.
template <class T>
class ScalerWrapper : public juce::Component, public LuaBoundWidget {
public:
    template <class... A>
    explicit ScalerWrapper(A&&... args) : content(std::forward<A>(args)...) {
        addAndMakeVisible(content);
    }
    ~ScalerWrapper() override { removeChildComponent(&content); }
    void DetachFromLua() override {
        if constexpr (std::is_base_of_v<LuaBoundWidget, T>) content.DetachFromLua();
    }
    T content;
};

/// Adds platformGUI.createPopupValue and platformGUI.createPopupValueEditor.
void RegisterPopupValueLua(lua_State* L);

}  // namespace kiv::ui
