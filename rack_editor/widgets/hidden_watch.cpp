/*
 * Listens to a component and its whole chain of parents, and calls back when one of them changes
 * visibility or moves. The callback carries no state: the owner asks IsHidden, which walks the
 * current chain afresh. Nothing is reported at construction, so the starting state must be asked
 * for too.
 */
#include "rack_editor/widgets/hidden_watch.h"

#include <utility>

namespace kiv::ui {

HiddenWatch::HiddenWatch(juce::Component& component, Own own, std::function<void()> changed)
    : component_(component), own_(own), changed_(std::move(changed)) {
    component_.addComponentListener(this);
    WatchAncestors();
}

HiddenWatch::~HiddenWatch() {
    // A parent deleted before the watch has turned its safe pointer null and is skipped.
    for (auto& ancestor : ancestors_)
        if (ancestor) ancestor->removeComponentListener(this);
    component_.removeComponentListener(this);
}

bool HiddenWatch::IsHidden() const {
    if (own_ == Own::kCounts && !component_.isVisible()) return true;
    for (const juce::Component* c = component_.getParentComponent(); c; c = c->getParentComponent())
        if (!c->isVisible()) return true;
    return false;
}

void HiddenWatch::WatchAncestors() {
    for (auto& ancestor : ancestors_)
        if (ancestor) ancestor->removeComponentListener(this);
    ancestors_.clear();
    for (juce::Component* c = component_.getParentComponent(); c; c = c->getParentComponent()) {
        c->addComponentListener(this);
        ancestors_.emplace_back(c);
    }
}

void HiddenWatch::componentVisibilityChanged(juce::Component&) {
    if (changed_) changed_();
}

void HiddenWatch::componentParentHierarchyChanged(juce::Component&) {
    // An ancestor's move tells its listeners as well: the chain of parents is taken again anyway.
    WatchAncestors();
    // One move may call this several times, so the callback must bear repeats.
    if (changed_) changed_();
}

}  // namespace kiv::ui
