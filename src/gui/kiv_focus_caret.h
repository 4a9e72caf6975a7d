// A text editor whose caret exists only while the editor has the keyboard focus.
//
// The framework's caret blinks from a timer of its own that starts when the editor is laid out
// and runs for as long as the caret exists, focused or not (it only shows while focused): each
// editor on screen woke the framework's timer thread 2.6 times a second for nothing. Each editor
// also listens to every click on the desktop (only to tell a touch screen's keyboard whether a
// click outside dismisses it, which these editors never ask), and while anything listens so the
// desktop polls the pointer ten times a second: this editor does not listen.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace kiv::gui {

/** Takes editor's listener to every click on the desktop off the desktop (an editor that is never
    told to dismiss a virtual keyboard on clicks outside it has no use for it). Message thread. */
void StopListeningToDesktopClicks(juce::TextEditor& editor);

/** `Base` (a juce::TextEditor or one of its kind) with a caret only while it has the focus. */
template <class Base = juce::TextEditor>
class FocusCaret : public Base {
public:
    /** Builds `Base` from `args`, without a caret. */
    template <class... Args>
    explicit FocusCaret(Args&&... args) : Base(std::forward<Args>(args)...) {
        Base::setCaretVisible(false);
        StopListeningToDesktopClicks(*this);
    }

protected:
    /** The caret comes first, so that the editor places it. */
    void focusGained(juce::Component::FocusChangeType cause) override {
        Base::setCaretVisible(true);
        Base::focusGained(cause);
    }
    /** The caret goes, with its timer. */
    void focusLost(juce::Component::FocusChangeType cause) override {
        Base::focusLost(cause);
        Base::setCaretVisible(false);
        StopListeningToDesktopClicks(*this);
    }
};

}  // namespace kiv::gui
