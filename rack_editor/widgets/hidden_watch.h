// Tells the owner of a component when the component may have become hidden or shown again: a
// timer that only changes what the component draws has no work while it cannot be seen (a voice
// page that is not the current one, a closed editor), and each poll wakes the framework's timer
// thread and the message thread. It follows the visibility of every ancestor, the component's
// own when asked, and its moves in the hierarchy (it is told when a parent is added or taken).
//
// Message thread only. The component outlives the watch (make the watch a member of it).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace kiv::ui {

class HiddenWatch : private juce::ComponentListener {
public:
    /// Whether the component's own visibility flag counts, or only its ancestors'.
    enum class Own { kCounts, kIgnored };

    /// Watches component and calls changed after each change that may hide or show it.
    HiddenWatch(juce::Component& component, Own own, std::function<void()> changed);
    ~HiddenWatch() override;
    HiddenWatch(const HiddenWatch&) = delete;
    HiddenWatch& operator=(const HiddenWatch&) = delete;

    /// True while an ancestor (or, when it counts, the component itself) is hidden.
    bool IsHidden() const;

private:
    void WatchAncestors();
    void componentVisibilityChanged(juce::Component&) override;
    void componentParentHierarchyChanged(juce::Component&) override;

    juce::Component& component_;
    const Own own_;
    std::function<void()> changed_;
    std::vector<juce::Component::SafePointer<juce::Component>> ancestors_;
};

}  // namespace kiv::ui
