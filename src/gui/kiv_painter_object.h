// Objects of the widget library that paint themselves into the context a draw list renders into
// (the Lua class platformGUI.PainterObject, draw-list code 500).
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kiv::ui {

/// A native drawing object that scripts place in their draw lists. Lua holds each painter as its
/// concrete class and destroys it as such, so the interface is never deleted through.
class PainterObject {
public:
    /// Whether the painter wants its component painted again.
    virtual bool NeedsUpdate() const = 0;
    /// Draws the painter into g with its top-left corner at (x, y). Message thread, Lua lock held.
    virtual void Paint(int x, int y, juce::Graphics& g) = 0;

protected:
    PainterObject() = default;
    PainterObject(const PainterObject&) = default;
    PainterObject& operator=(const PainterObject&) = default;
    ~PainterObject() = default;
};

}  // namespace kiv::ui
