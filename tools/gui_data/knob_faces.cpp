/*
 * Looks up a knob's look by control type and paints it as vector shapes around a centre point. The
 * table entry found by name supplies the diameter from which both painters derive their radius, so
 * body and scale stay concentric. Neither painter reads the ticks flag; the caller decides whether
 * to draw the scale.
 */
#include "knob_faces.h"

#include <cmath>

namespace qvimages {

namespace {

const juce::Colour kKnobBodyTop(0xff2e2e2e);
const juce::Colour kKnobBodyBottom(0xff181818);
const juce::Colour kKnobRim(0xff505050);
const juce::Colour kKnobTick(0xff8a8a8a);
const juce::Colour kLightKnobBody(0xffbdbdbd);
const juce::Colour kLightKnobRim(0xff8c8c8c);

// The scale spans the pointer's travel, -150 to 150 degrees, with longer ends and centre.
constexpr float kKnobSweepDegrees = 150.0f;
constexpr int kKnobTicks = 11;
constexpr float kTickGap = 2.0f;
constexpr float kTickLength = 2.0f;
constexpr float kLongTickLength = 3.0f;

const KnobFace kKnobFaces[] = {
    {"3x-knob-modern", 38, false, true},     {"3x-knob-vintage", 38, false, true},
    {"2x-knob-modern", 28, false, true},     {"2x-knob-vintage", 28, false, true},
    {"1x-knob-dark-grey", 16, false, false}, {"1x-knob-light-grey", 16, true, false},
    {"2x-effect-knob", 29, false, false},
};

}  // namespace

// Compares the whole name exactly; the pointer returned is into a constant static table, so it
// stays valid and must not be freed.
const KnobFace* FindKnobFace(const std::string& type) {
    for (const KnobFace& face : kKnobFaces) {
        if (type == face.type) return &face;
    }
    return nullptr;
}

void PaintKnobTicks(juce::Graphics& g, juce::Point<float> c, const KnobFace& face) {
    const float r = face.diameter / 2.0f;
    g.setColour(kKnobTick);
    for (int i = 0; i < kKnobTicks; ++i) {
        // Eleven ticks leave ten steps of 30 degrees: i = 0 gives -150, i = 5 gives 0, i = 10
        // gives 150.
        const float degrees = -kKnobSweepDegrees + 2.0f * kKnobSweepDegrees * float(i) / float(kKnobTicks - 1);
        const float a = juce::degreesToRadians(degrees);
        // The halved count hits the exact centre only while kKnobTicks is odd.
        const bool longTick = i == 0 || i == kKnobTicks - 1 || i == kKnobTicks / 2;
        const float inner = r + kTickGap;
        const float outer = inner + (longTick ? kLongTickLength : kTickLength);
        // Angles run clockwise from straight up, hence sine for x and a subtracted cosine for y,
        // which grows downwards.
        g.drawLine(c.x + inner * std::sin(a), c.y - inner * std::cos(a), c.x + outer * std::sin(a),
                   c.y - outer * std::cos(a), 1.0f);
    }
}

void PaintKnobBody(juce::Graphics& g, juce::Point<float> c, const KnobFace& face) {
    const float r = face.diameter / 2.0f;
    const juce::Rectangle<float> body(c.x - r, c.y - r, face.diameter, face.diameter);
    if (face.light) {
        g.setColour(kLightKnobBody);
        g.fillEllipse(body);
        g.setColour(kLightKnobRim);
    } else {
        g.setGradientFill(juce::ColourGradient(kKnobBodyTop, c.x, c.y - r, kKnobBodyBottom, c.x, c.y + r, false));
        g.fillEllipse(body);
        g.setColour(kKnobRim);
    }
    // Half a point of inset keeps the one-point outline inside the face's diameter.
    g.drawEllipse(body.reduced(0.5f), 1.0f);
}

}  // namespace qvimages
