/*
 * Paints from a shadow picture prepared in advance, so a repaint only copies it.
 * childBoundsChanged keeps that picture and the last known bounds in step with the effect rack: a
 * move reuses the picture, a change of size makes a new one.
 */
#include "rack_editor/rack/rack_overlay.h"

#include "gui/kiv_new_image.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/widgets/guarded_handler.h"

namespace QuorvelanderGUI {

RackOverlay::RackOverlay(ConnectionHandler* connectionHandler_)
    : effectRack(std::make_unique<EffectRack>()), connectionHandler(connectionHandler_) {
    setInterceptsMouseClicks(false, true);
    setOpaque(false);
    effectRack->setTopLeftPosition(kEffectRackX, kEffectRackY);
    effectRack->setAlwaysOnTop(true);
    addChildComponent(*effectRack);
    // The position was set before the effect rack had a parent to notify, so this direct call
    // records the starting bounds and makes the first picture.
    childBoundsChanged(effectRack.get());
}

RackOverlay::~RackOverlay() = default;

void RackOverlay::paint(juce::Graphics& g) {
    RunGuarded("RackSystem::Overlay::paint", [&] {
        if (connectionHandler) connectionHandler->PaintWires(g);
        if (effectRack->isVisible() && shadowImage.isValid())
            g.drawImageAt(shadowImage, effectRack->getX() - kShadowRadius, effectRack->getY() - kShadowRadius);
    });
}

void RackOverlay::RepaintShadowArea(juce::Rectangle<int> windowBounds) {
    repaint(windowBounds.expanded(kShadowRadius));
}

void RackOverlay::childBoundsChanged(juce::Component* child) {
    if (child != effectRack.get()) return;
    const juce::Rectangle<int> bounds = effectRack->getBounds();
    if (effectRack->isVisible()) {
        // The old area must be repainted as well as the new one, or a moved window would leave its
        // former shadow behind.
        RepaintShadowArea(lastEffectRackBounds);
        RepaintShadowArea(bounds);
    }
    if (bounds.getWidth() != lastEffectRackBounds.getWidth() || bounds.getHeight() != lastEffectRackBounds.getHeight() ||
        !shadowImage.isValid()) {
        shadowImage = kiv::gui::NewImage(juce::Image::ARGB, bounds.getWidth() + 2 * kShadowRadius,
                                         bounds.getHeight() + 2 * kShadowRadius);
        juce::Graphics g(shadowImage);
        juce::DropShadow(juce::Colour(0xff000000), kShadowRadius, {})
            .drawForRectangle(g, {kShadowRadius, kShadowRadius, bounds.getWidth(), bounds.getHeight()});
    }
    lastEffectRackBounds = bounds;
}

}  // namespace QuorvelanderGUI
