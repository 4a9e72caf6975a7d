// The component that takes the keyboard when a window of ours gets it.
//
// A window asked for the keyboard before the window system shows it does not get it: the
// framework drops a focus request while the window is not yet focused. What the user types as a
// dialog appears then went nowhere until a click into the dialog's field. When the window is
// focused later, the framework gives the keyboard to the window itself, or, to a window that does
// not take it, to the default component of its focus traverser: the window below hands it on
// to its field, and its traverser names the field, so the field has the keyboard as soon as the
// window does, whenever the window system gets round to it.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kiv::gui {

/** Keyboard traversal as the framework's, with `first` as the default component while it shows. */
class DefaultFocusTraverser : public juce::KeyboardFocusTraverser {
public:
    /** `first` may go before the traverser: it is watched. */
    explicit DefaultFocusTraverser(juce::Component& first) : first_(&first) {}

    juce::Component* getDefaultComponent(juce::Component* parent) override {
        juce::Component* first = first_.getComponent();
        if (first != nullptr && first->isShowing() && first->getWantsKeyboardFocus()) return first;
        return juce::KeyboardFocusTraverser::getDefaultComponent(parent);
    }

private:
    juce::Component::SafePointer<juce::Component> first_;
};

/** A top-level window (any framework window class W) whose keyboard goes to one component first. */
template <class W>
class WindowWithDefaultFocus : public W {
public:
    using W::W;

    /** The component that takes the keyboard when the window gets it (null: the framework's choice). */
    void SetDefaultFocus(juce::Component* first) { first_ = first; }

    // A window that takes the keyboard itself hands it on.
    void focusGained(juce::Component::FocusChangeType cause) override {
        W::focusGained(cause);
        juce::Component* first = first_.getComponent();
        if (first != nullptr && first->isShowing() && first->getWantsKeyboardFocus()) first->grabKeyboardFocus();
    }

    // Keys reach the window itself while the keyboard is with a component the window blocks (the
    // window behind may take it back after a click that opened this one): they go to the field.
    bool keyPressed(const juce::KeyPress& key) override {
        juce::Component* first = first_.getComponent();
        if (first != nullptr && first->isShowing() && first->getWantsKeyboardFocus() && !first->hasKeyboardFocus(true)) {
            juce::Component::SafePointer<juce::Component> safe(first);
            first->grabKeyboardFocus();
            if (safe != nullptr && safe->keyPressed(key)) return true;
        }
        return W::keyPressed(key);
    }

    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override {
        if (juce::Component* first = first_.getComponent()) return std::make_unique<DefaultFocusTraverser>(*first);
        return W::createKeyboardFocusTraverser();
    }

private:
    juce::Component::SafePointer<juce::Component> first_;
};

}  // namespace kiv::gui
