// How a panel's text display looks: colours, font, size and alignment.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace QuorvelanderGUI {

struct TextStyle {
    /// Text colour (ARGB).
    juce::uint32 textColour = 0xff000000;
    /// Background colour (ARGB); 0 leaves it transparent.
    juce::uint32 backgroundColour = 0;
    /// Font file name given to the font factory.
    std::string fontFile = "RobotoDroidBold.ttf";
    /// Font size.
    float fontHeight = 10.5f;
    /// Style flags given to the font factory.
    int fontStyleFlags = 0;
    /// Component width (the creator sets it).
    int width = 0;
    /// Component height.
    int height = 12;
    /// Framework justification flags: centred both ways unless said.
    int justification = juce::Justification::centred;
};

}  // namespace QuorvelanderGUI
