// Objects of the widget library that paint themselves into a context the draw list renders into
// (the Lua class platformGUI.PainterObject). Only the part the draw list calls lives here; the
// widget library derives its painters from it and registers the class.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kiv::ui {

class PainterObject {
public:
    virtual ~PainterObject() = default;
    // Paints the object with its top-left at (x, y).
    virtual void paint(int x, int y, juce::Graphics& g) = 0;
};

}  // namespace kiv::ui
