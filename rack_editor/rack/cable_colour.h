// The eight cable colours: each a light core, a dark sheath and an outline, and the plug pictures
// drawn on the jacks at either end. A cable's colour follows from where its two jacks sit on their
// panels, so it does not change when the cables are rebuilt from the patch.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>

namespace QuorvelanderGUI {

/// One cable colour and its plug pictures.
struct CableColour {
    /** Inner stroke and plug ring. */
    juce::Colour light;
    /** Middle stroke. */
    juce::Colour dark;
    /** Outer stroke. */
    juce::Colour outline;
    /** Plug picture on an output jack. */
    const char* fullPlugImage;
    /** Plug picture on an input jack. */
    const char* holePlugImage;
};

/// Number of cable colours.
constexpr std::size_t kCableColourCount = 8;

/// Index of the colour every cable being pulled is drawn in.
constexpr std::size_t kPulledCableColour = 4;

/// The colours, by index.
const std::array<CableColour, kCableColourCount>& CableColours();

/// Colour index of a cable whose jack components sit at these positions within their parents.
std::size_t CableColourIndex(juce::Point<int> inputJackPosition, juce::Point<int> outputJackPosition);

/// The colour with its alpha multiplied by k (rounded, at most 255).
juce::Colour ScaleAlpha(juce::Colour colour, float k);

}  // namespace QuorvelanderGUI
