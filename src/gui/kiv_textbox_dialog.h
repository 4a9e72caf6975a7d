// platformGUI.showTextboxDialog: a small always-on-top modal window asking for one line of text
// (a label, a text field, Cancel and an accept button). The call returns at once; the answer
// reaches the script through the callbacks of its options table, under the state's lock.
// Message thread only.
#pragma once

#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "gui/kiv_widget_support.h"

namespace kiv::ui {

class TextboxDialog : public juce::Component,
                      public juce::Button::Listener,
                      public juce::TextEditor::Listener,
                      public LuaBoundWidget {
public:
    /// Size of the content.
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 104;
    /// Widest content the "width" option may ask for.
    static constexpr int kMaxWidth = 1200;
    /// Defaults of the options.
    static constexpr const char* kDefaultTitle = "Rename";
    static constexpr const char* kDefaultLabel = "Name";
    static constexpr const char* kDefaultAccept = "Accept";
    static constexpr const char* kCancelText = "Cancel";

    /// Fonts and the look of the buttons, label and field.
    class Style : public juce::LookAndFeel_V4 {
    public:
        juce::Font labelFont;
        juce::Font buttonFont;
        juce::Colour buttonBorder{0x00000000};

        juce::Font getLabelFont(juce::Label&) override { return labelFont; }
        juce::Font getTextButtonFont(juce::TextButton&, int) override { return buttonFont; }
        void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                  bool highlighted, bool down) override;
        void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    };

    /// Builds the content from the options table at index (reads every field now; throws for a
    /// faulty table before anything is shown).
    TextboxDialog(lua_State* L, int options);
    ~TextboxDialog() override;

    /// platformGUI.showTextboxDialog(options). Behind kiv::lua::Guarded.
    static int Show(lua_State* L);
    /// Builds and shows the dialog for the options at index; returns its window.
    static juce::DialogWindow* Open(lua_State* L, int options);
    /// Every dialog open now (tests and clean-up).
    static juce::Array<TextboxDialog*> OpenDialogs();
    /// Closes every open dialog made on that state without calling the scripts (the state closes).
    static void CloseDialogsOf(lua_State* L);

    /// Calls the accept callback; closes unless it answered false.
    void Accept();
    /// Calls the cancel callback, then closes.
    void Cancel();

    juce::Label& Label() { return label_; }
    juce::TextEditor& Field() { return field_; }
    juce::TextButton& AcceptButton() { return accept_; }
    juce::TextButton& CancelButton() { return cancel_; }

    void DetachFromLua() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override { Accept(); }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { Cancel(); }

private:
    void CloseWindow();

    std::unique_ptr<Style> style_;
    juce::Label label_;
    juce::TextEditor field_;
    juce::TextButton accept_;
    juce::TextButton cancel_;
    juce::Colour background_{0xff252525};
    lua_State* L_ = nullptr;
    Lock lock_ = nullptr;
    LockedLuaCallback acceptCallback_;
    LockedLuaCallback cancelCallback_;
};

}  // namespace kiv::ui
