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
    /// The vertical bar, lying over the right edge of the text; shown while the text is taller
    /// than the view.
    juce::ScrollBar& OverlayBar() noexcept { return overlayBar_; }
    /// The wheel scrolls the text while the bar shows (the framework's viewport does not scroll
    /// without a bar of its own); otherwise it goes on to the parent.
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

private:
    // The framework's viewport makes room for its bars; this editor's bar lies over the text
    // instead, so the framework's bars never show and this one, on top, scrolls the view.
    struct OverlayListener : juce::ScrollBar::Listener, juce::ComponentListener {
        explicit OverlayListener(TextEditor& e) : editor(e) {}
        void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;
        void componentMovedOrResized(juce::Component&, bool, bool) override { editor.UpdateOverlayBar(); }
        TextEditor& editor;
    };
    juce::Viewport* View() const;
    void UpdateOverlayBar();

    LookAndFeel look_;
    LockedLuaCallback focusLost_;
    juce::ScrollBar overlayBar_{true};
    OverlayListener overlayListener_{*this};
};

/// Adds platformGUI.createTextEditor.
void RegisterTextEditorLua(lua_State* L);

}  // namespace kiv::ui
