/*
 * Narrows the framework's keyboard order to controls that no parent clips: single steps pass over
 * the others, the full list is filtered, and no default is offered. Each answer is worked out from
 * the bounds of that moment and nothing is stored, so scrolling needs no notice here.
 */
#include "rack_editor/rack/panel_focus_traverser.h"

#include <algorithm>

namespace QuorvelanderGUI {

bool IsWhollyInView(const juce::Component& component) {
    if (!component.isShowing()) return false;
    juce::Rectangle<int> area = component.getLocalBounds();
    const juce::Rectangle<int> whole = area;
    const juce::Component* c = &component;
    for (const juce::Component* parent = c->getParentComponent(); parent != nullptr;
         c = parent, parent = parent->getParentComponent()) {
        // The area is carried up in each parent's coordinates and cut to that parent's bounds, and
        // any loss of size settles the answer. A field 50 wide at x 80 in a parent 100 wide keeps
        // only 20, so it does not count as in view.
        area = parent->getLocalArea(c, area).getIntersection(parent->getLocalBounds());
        if (area.getWidth() != whole.getWidth() || area.getHeight() != whole.getHeight()) return false;
    }
    return true;
}

namespace {

// Steps from `current` until a field in view comes; the framework's own step can't go round.
template <class Step>
juce::Component* NextInView(juce::Component* current, Step step) {
    for (juce::Component* c = step(current); c != nullptr; c = step(c))
        if (IsWhollyInView(*c)) return c;
    return nullptr;
}

}  // namespace

juce::Component* PanelFocusTraverser::getNextComponent(juce::Component* current) {
    return NextInView(current, [this](juce::Component* c) { return KeyboardFocusTraverser::getNextComponent(c); });
}

juce::Component* PanelFocusTraverser::getPreviousComponent(juce::Component* current) {
    return NextInView(current, [this](juce::Component* c) { return KeyboardFocusTraverser::getPreviousComponent(c); });
}

juce::Component* PanelFocusTraverser::getDefaultComponent(juce::Component*) { return nullptr; }

std::vector<juce::Component*> PanelFocusTraverser::getAllComponents(juce::Component* parent) {
    std::vector<juce::Component*> all = KeyboardFocusTraverser::getAllComponents(parent);
    all.erase(std::remove_if(all.begin(), all.end(), [](juce::Component* c) { return !IsWhollyInView(*c); }),
              all.end());
    return all;
}

}  // namespace QuorvelanderGUI
