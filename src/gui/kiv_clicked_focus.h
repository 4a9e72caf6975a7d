// Keeps the keyboard with the component a click gave it to.
//
// A window manager focuses the host's top-level window on each click, which takes the X input
// focus from the editor's child window for a moment; the framework then takes it back and, when
// the focus-in arrives, hands the keyboard to the component that had it before the click, without
// telling the clicked one. Keys typed after clicking a text field then went to the field clicked
// before. This object notices that return within a window and gives the keyboard back to the
// clicked component.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::gui {

/** Watches the clicks and focus changes inside one window's root component. */
class ClickedFocusKeeper : private juce::MouseListener, private juce::FocusChangeListener, private juce::KeyListener {
public:
    /** Watches `root` (which outlives this object) and everything inside it. */
    explicit ClickedFocusKeeper(juce::Component& root);
    ~ClickedFocusKeeper() override;
    ClickedFocusKeeper(const ClickedFocusKeeper&) = delete;
    ClickedFocusKeeper& operator=(const ClickedFocusKeeper&) = delete;

private:
    void mouseDown(const juce::MouseEvent& event) override;
    void globalFocusChanged(juce::Component* focused) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    void Disarm();
    bool Inside(juce::Component* c) const { return c != nullptr && (c == &root_ || root_.isParentOf(c)); }

    juce::Component& root_;
    juce::Component::SafePointer<juce::Component> lastInside_;  // the last focus reported inside root
    juce::Component::SafePointer<juce::Component> before_;     // the focus before the last click
    juce::Component::SafePointer<juce::Component> chosen_;     // the focus the last click gave
    bool armed_ = false;                                        // from a click to the next key
};

}  // namespace kiv::gui
