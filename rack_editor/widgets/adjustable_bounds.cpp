#include "rack_editor/widgets/adjustable_bounds.h"

#include <stdexcept>

namespace QuorvelanderGUI {

juce::Component& AdjustableBounds::AsComponent() {
    auto* component = dynamic_cast<juce::Component*>(this);
    if (component == nullptr)
        throw std::runtime_error("AdjustableBounds object must be a juce::Component");
    return *component;
}

void AdjustableBounds::AdjustBounds() {
    juce::Component& component = AsComponent();
    if (adjusted)
        RestoreBounds();
    const juce::Point<int> before = component.getPosition();
    // The size is recorded before the fit so that the fit can read the frame it is given.
    dx = 0;
    dy = 0;
    width = component.getWidth();
    height = component.getHeight();
    AdjustBoundsImp();
    dx = before.x - component.getX();
    dy = before.y - component.getY();
    adjusted = true;
}

void AdjustableBounds::RestoreBounds() {
    juce::Component& component = AsComponent();
    if (!adjusted)
        return;
    component.setBounds(component.getX() + dx, component.getY() + dy, width, height);
    adjusted = false;
}

}  // namespace QuorvelanderGUI
