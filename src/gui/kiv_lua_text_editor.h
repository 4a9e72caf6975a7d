// The free-standing text editor that scripts place on their current component with
// platformGUI.createTextEditor: multi-line, word-wrapping, styled from the options table, and
// reporting one event, the loss of keyboard focus. Message thread only.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "gui/kiv_widget_support.h"

namespace kiv::ui {

class TextEditor : public juce::TextEditor, public juce::TextEditor::Listener, public LuaBoundWidget {
public:
    /// Rounded background and outline, a thin scroll-bar thumb and no track.
    class LookAndFeel : public juce::LookAndFeel_V4 {
    public:
        static constexpr juce::uint32 kDefaultSquareBackground = 0xff262525;
        static constexpr float kDefaultCornerRadius = 2.0f;

        /// Colour behind the rounded corners.
        juce::Colour squareBackground{kDefaultSquareBackground};
        float cornerRadius = kDefaultCornerRadius;

        void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                           bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                           bool isMouseDown) override;
        int getMinimumScrollbarThumbSize(juce::ScrollBar&) override { return 25; }
        int getDefaultScrollbarWidth() override { return 5; }
        void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
        void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    };

    TextEditor();
    ~TextEditor() override;

    /// platformGUI.createTextEditor(options) -> object. Behind kiv::lua::Guarded.
    static int Create(lua_State* L);
    /// Reads font, colours and corner radius from the options table at index.
    void ApplyStyle(lua_State* L, int options);
    /// Keeps the focus-lost function (a nil value keeps none).
    void SetFocusLostCallback(lua_State* L, int index, Lock lock) { focusLost_.Store(L, index, lock); }
    /// Stops the focus-lost events.
    void CleanUp();
    /// Caret to the text index at the point (editor coordinates); the selection becomes empty.
    void SetCursorAtPoint(int x, int y);

    void DetachFromLua() override { focusLost_.ReleaseUnlocked(); }
    void textEditorFocusLost(juce::TextEditor&) override;

    LookAndFeel& Look() { return look_; }

private:
    LookAndFeel look_;
    LockedLuaCallback focusLost_;
};

/// Adds platformGUI.createTextEditor.
void RegisterTextEditorLua(lua_State* L);

}  // namespace kiv::ui
