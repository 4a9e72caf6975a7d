#include "gui/kiv_clicked_focus.h"

namespace kiv::gui {

ClickedFocusKeeper::ClickedFocusKeeper(juce::Component& root) : root_(root) {
    JUCE_ASSERT_MESSAGE_THREAD
    root_.addMouseListener(this, true);
    juce::Desktop::getInstance().addFocusChangeListener(this);
    if (Inside(juce::Component::getCurrentlyFocusedComponent()))
        lastInside_ = juce::Component::getCurrentlyFocusedComponent();
}

ClickedFocusKeeper::~ClickedFocusKeeper() {
    JUCE_ASSERT_MESSAGE_THREAD
    Disarm();
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    root_.removeMouseListener(this);
}

void ClickedFocusKeeper::Disarm() {
    if (chosen_ != nullptr) chosen_->removeKeyListener(this);
    armed_ = false;
    chosen_ = nullptr;
    before_ = nullptr;
}

// Listeners hear the click after the clicked component has taken the keyboard (and after a script
// has opened a field in it), so whatever has the focus now is what the click chose.
void ClickedFocusKeeper::mouseDown(const juce::MouseEvent&) {
    Disarm();
    juce::Component* now = juce::Component::getCurrentlyFocusedComponent();
    if (!Inside(now) || now == lastInside_.getComponent()) return;
    before_ = lastInside_;
    chosen_ = now;
    chosen_->addKeyListener(this);
    armed_ = true;
}

// The framework's return of the keyboard goes to the component that had it last before the click
// (the window may have lost the focus in between); a change the program makes goes elsewhere, and
// typing ends the watch.
void ClickedFocusKeeper::globalFocusChanged(juce::Component* focused) {
    if (Inside(focused)) lastInside_ = focused;
    if (!armed_ || focused == nullptr || focused != before_.getComponent()) return;
    juce::Component* chosen = chosen_.getComponent();
    Disarm();
    if (chosen != nullptr && chosen->isShowing() && chosen->getWantsKeyboardFocus()) chosen->grabKeyboardFocus();
}

bool ClickedFocusKeeper::keyPressed(const juce::KeyPress&, juce::Component*) {
    Disarm();
    return false;
}

}  // namespace kiv::gui
