// The look of a knob: its size, an optional drawn or pictured face, and the pointer. Copied into
// the knob when it is made; sketch knob classes start from their own records.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace QuorvelanderGUI {

struct KnobStyle {
    int diameter = 34;                      ///< face size in points; the knob starts as a square of it
    juce::uint32 circleColour = 0;          ///< fill of a drawn face; 0: no drawn face
    juce::uint32 pointerColour = 0xff000000;///< colour of the pointer line
    float outlineWidth = 0.0f;              ///< outline of a drawn face; a drawn face needs it > 0
    float pointerWidth = 2.0f;              ///< stroke width of the pointer
    float pointerInnerRadius = 0.0f;        ///< where the pointer starts, as a share of the radius
    float pointerOuterRadius = 0.62f;       ///< where the pointer ends, as a share of the radius
    float startAngle = -150.0f;             ///< pointer angle in degrees at position 0 (0 is up, clockwise)
    float endAngle = 150.0f;                ///< pointer angle in degrees at position 1
    bool roundedPointerEnds = true;         ///< rounded pointer caps, else butt ends
    std::string imageName;                  ///< face picture from the image factory; empty for none
};

}  // namespace QuorvelanderGUI
