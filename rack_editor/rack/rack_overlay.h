// QuorvelanderGUI::RackOverlay (RackSystem::Overlay): the transparent layer above all racks. It
// paints the cables and, while the floating effect rack shows, that window's drop shadow; it owns
// the effect rack. It takes no clicks itself; its children (the effect rack, open command trays)
// do.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "rack_editor/rack/effect_rack.h"

namespace QuorvelanderGUI {

class ConnectionHandler;

class RackOverlay : public juce::Component {
public:
    /** Where the effect rack first shows. */
    static constexpr int kEffectRackX = 438;
    /** Where the effect rack first shows. */
    static constexpr int kEffectRackY = 136;
    /** Radius of the effect rack's shadow, and its margin around the window. */
    static constexpr int kShadowRadius = 40;

    /** An overlay drawing the handler's cables, with a hidden effect rack. */
    explicit RackOverlay(ConnectionHandler* connectionHandler);
    ~RackOverlay() override;

    /** The floating effect rack. */
    EffectRack& GetEffectRack() { return *effectRack; }
    /** The shadow picture of the effect rack's current size (null until it was shown). */
    const juce::Image& GetShadowImage() const { return shadowImage; }

    /** The cables, then the effect rack's shadow while it shows. */
    void paint(juce::Graphics& g) override;
    /** Follows the effect rack: repaints its old and new shadow and remakes the shadow on a resize. */
    void childBoundsChanged(juce::Component* child) override;

private:
    void RepaintShadowArea(juce::Rectangle<int> windowBounds);

    std::unique_ptr<EffectRack> effectRack;
    ConnectionHandler* connectionHandler;
    juce::Rectangle<int> lastEffectRackBounds;
    juce::Image shadowImage;
};

}  // namespace QuorvelanderGUI
