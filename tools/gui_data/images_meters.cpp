// Dials behind the needle meters: the RMS meter's decibel scale ("rms-display"), drawn for the
// "orange-needle" picture whose pivot sits at (39.5, 39.5) and which sweeps -90 to 90 degrees
// over -36 to +12 dB.
#include <cmath>

#include "gui_images.h"

namespace {

const juce::Colour kDial(0xff1c1c1c);
const juce::Colour kScale(0xffcfcfcf);
const juce::Colour kHot(0xffd2452f);

constexpr float kWidth = 80.0f;
constexpr float kHeight = 44.0f;
constexpr float kPivotX = 39.5f;
constexpr float kPivotY = 39.5f;
constexpr float kMinDb = -36.0f;
constexpr float kMaxDb = 12.0f;

// Clockwise angle from straight up, in radians, of a level on the scale.
float AngleOf(float db) { return (-90.0f + 180.0f * (db - kMinDb) / (kMaxDb - kMinDb)) * 3.14159265f / 180.0f; }

juce::Point<float> OnArc(float db, float radius) {
    const float a = AngleOf(db);
    return {kPivotX + radius * std::sin(a), kPivotY - radius * std::cos(a)};
}

void PaintRmsDisplay(juce::Graphics& g) {
    g.setColour(kDial);
    g.fillRoundedRectangle(0.0f, 0.0f, kWidth, kHeight, 3.0f);
    // The scale arc, red from 0 dB up.
    for (float db = kMinDb; db < kMaxDb; db += 0.5f) {
        g.setColour(db >= 0.0f ? kHot : kScale);
        g.drawLine(juce::Line<float>(OnArc(db, 34.0f), OnArc(db + 0.5f, 34.0f)), 1.0f);
    }
    // A tick every 6 dB, longer every 12 dB.
    for (float db = kMinDb; db <= kMaxDb; db += 6.0f) {
        const bool major = std::fmod(db - kMinDb, 12.0f) == 0.0f;
        g.setColour(db >= 0.0f ? kHot : kScale);
        g.drawLine(juce::Line<float>(OnArc(db, major ? 29.0f : 31.0f), OnArc(db, 34.0f)), 1.0f);
    }
    g.setColour(kScale);
    g.setFont(6.5f);
    g.drawText("dB", juce::Rectangle<float>(kPivotX - 10.0f, 20.0f, 20.0f, 8.0f), juce::Justification::centred);
}

bool DrawMeterImages(const qvimages::Context& context) {
    return qvimages::WriteAt2x(context, "rms-display", -1, kWidth, kHeight, PaintRmsDisplay);
}

const qvimages::ImageFamily kMeterFamily("meters", DrawMeterImages);

}  // namespace
