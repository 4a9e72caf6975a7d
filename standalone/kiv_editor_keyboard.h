// The program's window hands the keyboard on to the editor inside it.
//
// The editor is a window of its own inside the program's window (the plug-in's editor opens in
// it as in any host's window). The window manager gives the keyboard to the program's window: as
// it first shows, when the Setup dialog closes, when the user comes back from another program.
// The keys then went to the program's window, which has no use for them, unless the pointer
// happened to lie over the editor: Ctrl+O at start opened nothing, and Ctrl+Z after Setup undid
// nothing until a click into the editor. Whenever the program's window gets the keyboard and no
// dialog is open, it goes on to the editor's window, as a window that embeds another hands it on;
// there the framework gives it to the component that had it last, else to the main component.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::standalone {

/** A window of ours (a component on the desktop) that lies inside `window`'s own, or null. */
juce::Component* EmbeddedWindowIn(juce::Component& window);

/** Watches where the keyboard goes, for the window that holds `content`. */
class EditorKeyboardHandOn : private juce::FocusChangeListener {
public:
    /** `content` (the component in the program's window) outlives this object. */
    explicit EditorKeyboardHandOn(juce::Component& content);
    ~EditorKeyboardHandOn() override;
    EditorKeyboardHandOn(const EditorKeyboardHandOn&) = delete;
    EditorKeyboardHandOn& operator=(const EditorKeyboardHandOn&) = delete;

    /** Gives the keyboard to the editor when the program's window has it (see above). */
    void HandOn();

private:
    void globalFocusChanged(juce::Component* focused) override;

    juce::Component& content_;
};

}  // namespace kiv::standalone
