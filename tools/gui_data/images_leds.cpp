// LED lights, push buttons (up and down faces), the small keyboard's keys and the needle of the
// meter displays, by the image names the panel definitions and panels ask for. LEDs are lit
// images that the widget fades in over the panel; buttons are drawn larger than their click frame
// (the offset is the margin for the shadow and the glow).
#include "gui_images.h"

namespace {

// Shared look of the panels these sit on.
const juce::Colour kPanelDark(0xff2a2a2a);
const juce::Colour kRim(0xff1a1a1a);
const juce::Colour kLightText(0xffdfdfdf);

struct LedImage {
    const char* name;
    juce::uint32 colour;
    float size;        // the picture's logical width and height
    float lightSize;   // diameter (or side) of the light itself
    bool square;       // a rectangular level light instead of a round one
};

constexpr LedImage kLeds[] = {
    {"sketch-led-2d-on", 0xffff4040, 18, 8, false},
    {"sketch-led-red-modern-on", 0xffe43636, 18, 9, false},
    {"sketch-led-green-modern-on", 0xff9be14c, 18, 9, false},
    {"sketch-led-blue-modern-on", 0xff4ca8ff, 18, 9, false},
    {"sketch-led-orange-modern-on", 0xffefa658, 18, 9, false},
    {"quorvelander-zo5-level-led-red-on", 0xffe43636, 14, 8, true},
    {"quorvelander-zo5-level-led-green-on", 0xff9be14c, 14, 8, true},
    {"quorvelander-zo5-level-led-orange-on", 0xffefa658, 14, 8, true},
};

// A light with its glow: a soft halo fading out to the picture's edge and a bright core.
void PaintLed(juce::Graphics& g, const LedImage& led) {
    const juce::Colour colour(led.colour);
    const juce::Point<float> centre(led.size / 2, led.size / 2);
    juce::ColourGradient halo(colour.withAlpha(0.55f), centre.x, centre.y, colour.withAlpha(0.0f), 0, centre.y, true);
    g.setGradientFill(halo);
    g.fillEllipse(0, 0, led.size, led.size);
    const float l = led.lightSize;
    const juce::Rectangle<float> light(centre.x - l / 2, centre.y - l / 2, l, l);
    juce::ColourGradient core(colour.brighter(0.9f), centre.x - l / 6, centre.y - l / 6, colour, centre.x + l / 2,
                              centre.y + l / 2, true);
    g.setGradientFill(core);
    if (led.square)
        g.fillRoundedRectangle(light.withSizeKeepingCentre(l, l / 2), 1.0f);
    else
        g.fillEllipse(light);
}

// The auto-range light: an orange ring around a 16-point push button inside a 40-point picture.
void PaintAutoRangeLed(juce::Graphics& g) {
    const juce::Colour colour(0xffefa658);
    const juce::Rectangle<float> button(12, 12, 16, 16);
    juce::ColourGradient halo(colour.withAlpha(0.6f), 20, 20, colour.withAlpha(0.0f), 20, 2, true);
    g.setGradientFill(halo);
    g.fillEllipse(button.expanded(8));
    g.setColour(colour);
    g.drawEllipse(button.expanded(1.5f), 2.0f);
}

struct PushButtonImage {
    const char* name;
    juce::uint32 colour;
};

constexpr PushButtonImage kPushButtons[] = {
    {"sketch-push-button-blue-modern", 0xff3d7cc9},
    {"sketch-push-button-green-modern", 0xff5fae3a},
    {"sketch-push-button-orange-modern", 0xffe08a2e},
};

// A round cap of that colour in the frame, with a shadow below; pressed it sinks and glows.
void PaintRoundButton(juce::Graphics& g, juce::Rectangle<float> frame, juce::Colour colour, bool down) {
    if (down) {
        // The glow stays inside the picture: the frame's distance from the edge is its margin.
        const float reach = juce::jmin(frame.getWidth() * 0.35f, frame.getX());
        juce::ColourGradient glow(colour.brighter(0.3f).withAlpha(0.7f), frame.getCentreX(), frame.getCentreY(),
                                  colour.withAlpha(0.0f), frame.getCentreX(), frame.getY() - reach, true);
        g.setGradientFill(glow);
        g.fillEllipse(frame.expanded(reach));
    } else {
        g.setColour(juce::Colours::black.withAlpha(0.45f));
        g.fillEllipse(frame.translated(0, 1.5f).expanded(0.5f));
    }
    const juce::Rectangle<float> cap = down ? frame.translated(0, 0.5f) : frame;
    g.setColour(kRim);
    g.fillEllipse(cap);
    const juce::Colour face = down ? colour.brighter(0.2f).withMultipliedSaturation(1.2f) : colour;
    juce::ColourGradient shade(face.brighter(0.35f), cap.getCentreX(), cap.getY(), face.darker(0.35f), cap.getCentreX(),
                               cap.getBottom(), false);
    g.setGradientFill(shade);
    g.fillEllipse(cap.reduced(1.0f));
}

// A small square key with a plus or a minus.
void PaintStepButton(juce::Graphics& g, bool plus, bool down) {
    const juce::Rectangle<float> frame(0, 0, 11, 11);
    g.setColour(kRim);
    g.fillRoundedRectangle(frame, 2.0f);
    g.setColour(down ? juce::Colour(0xff5a5a5a) : juce::Colour(0xff444444));
    g.fillRoundedRectangle(frame.reduced(1.0f), 1.5f);
    g.setColour(kLightText);
    g.fillRect(juce::Rectangle<float>(3, 5, 5, 1));
    if (plus) g.fillRect(juce::Rectangle<float>(5, 3, 1, 5));
}

// A green round play button with a triangle; margin is the room for shadow and glow.
void PaintPlayButton(juce::Graphics& g, float margin, float diameter, bool down) {
    const juce::Rectangle<float> frame(margin, margin, diameter, diameter);
    PaintRoundButton(g, frame, juce::Colour(0xff4f9a35), down);
    const juce::Rectangle<float> cap = down ? frame.translated(0, 0.5f) : frame;
    const float t = diameter * 0.32f;
    juce::Path triangle;
    triangle.addTriangle(cap.getCentreX() - t * 0.4f, cap.getCentreY() - t / 2, cap.getCentreX() - t * 0.4f,
                         cap.getCentreY() + t / 2, cap.getCentreX() + t * 0.6f, cap.getCentreY());
    g.setColour(kLightText);
    g.fillPath(triangle);
}

// A key of the small keyboard: 22 points square with a 4-point margin.
void PaintKey(juce::Graphics& g, bool white, bool down) {
    const juce::Rectangle<float> key(4, 4, 22, 22);
    g.setColour(juce::Colours::black.withAlpha(0.4f));
    g.fillRoundedRectangle(key.translated(0, 1.5f), 2.5f);
    g.setColour(kRim);
    g.fillRoundedRectangle(key, 2.5f);
    juce::Colour face = white ? juce::Colour(0xffe6e6e6) : juce::Colour(0xff303030);
    if (down) face = white ? juce::Colour(0xffefa658) : juce::Colour(0xffb86f25);
    g.setColour(face);
    g.fillRoundedRectangle(key.reduced(1.0f), 2.0f);
}

// The orange needle of the meter displays: 7 points wide, hanging from its top to a hub whose
// centre is 38.5 points below.
void PaintNeedle(juce::Graphics& g) {
    const juce::Colour orange(0xffef8a2e);
    g.setColour(orange);
    juce::Path needle;
    needle.addTriangle(3.0f, 0.0f, 4.0f, 0.0f, 3.5f, 38.5f);
    needle.addRectangle(3.0f, 0.0f, 1.0f, 36.0f);
    g.fillPath(needle);
    g.fillEllipse(1.0f, 36.0f, 5.0f, 5.0f);
    g.setColour(kPanelDark);
    g.fillEllipse(2.5f, 37.5f, 2.0f, 2.0f);
}

bool DrawLedImages(const qvimages::Context& context) {
    for (const LedImage& led : kLeds)
        if (!qvimages::WriteAt2x(context, led.name, -1, led.size, led.size, [&](juce::Graphics& g) { PaintLed(g, led); }))
            return false;
    if (!qvimages::WriteAt2x(context, "sketch-push-button-auto-range-on", -1, 40, 40, PaintAutoRangeLed)) return false;
    for (const bool down : {false, true}) {
        const juce::String state = down ? "-down" : "-up";
        for (const PushButtonImage& button : kPushButtons) {
            if (!qvimages::WriteAt2x(context, button.name + state, -1, 40, 40, [&](juce::Graphics& g) {
                    PaintRoundButton(g, {12, 12, 16, 16}, juce::Colour(button.colour), down);
                }))
                return false;
        }
        const bool ok =
            qvimages::WriteAt2x(context, "sketch-push-button-plus" + state, -1, 11, 11,
                                [&](juce::Graphics& g) { PaintStepButton(g, true, down); }) &&
            qvimages::WriteAt2x(context, "sketch-push-button-minus" + state, -1, 11, 11,
                                [&](juce::Graphics& g) { PaintStepButton(g, false, down); }) &&
            qvimages::WriteAt2x(context, "sketch-play-button-big" + state, -1, 60, 60,
                                [&](juce::Graphics& g) { PaintPlayButton(g, 9, 42, down); }) &&
            qvimages::WriteAt2x(context, "sketch-play-button-small" + state, -1, 50, 50,
                                [&](juce::Graphics& g) { PaintPlayButton(g, 8, 34, down); }) &&
            qvimages::WriteAt2x(context, "quorvelander-zo5-keyboard-white" + state, -1, 30, 30,
                                [&](juce::Graphics& g) { PaintKey(g, true, down); }) &&
            qvimages::WriteAt2x(context, "quorvelander-zo5-keyboard-black" + state, -1, 30, 30,
                                [&](juce::Graphics& g) { PaintKey(g, false, down); });
        if (!ok) return false;
    }
    return qvimages::WriteAt2x(context, "orange-needle", -1, 7, 40, PaintNeedle);
}

const qvimages::ImageFamily kLedFamily("leds", DrawLedImages);

}  // namespace
