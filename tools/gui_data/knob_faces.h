// The faces of the panel knobs: one look per knob control type, drawn the same wherever a face
// appears (in a panel background behind a knob, or as a knob's own face picture).
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace qvimages {

/// The look of one knob control type.
struct KnobFace {
    const char* type;   ///< the control type (and the name of its face picture)
    float diameter;     ///< face size in points
    bool light;         ///< a light grey body instead of the dark one
    bool ticks;         ///< a scale of ticks around the body (backgrounds only)
};

/// The face of a knob control type, or null for a type that is no knob.
const KnobFace* FindKnobFace(const std::string& type);

/// Paints the knob body centred at centre.
void PaintKnobBody(juce::Graphics& g, juce::Point<float> centre, const KnobFace& face);

/// Paints the scale of ticks around a body centred at centre (outside its diameter).
void PaintKnobTicks(juce::Graphics& g, juce::Point<float> centre, const KnobFace& face);

}  // namespace qvimages
