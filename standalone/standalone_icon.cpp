// Draws the standalone program's icon (256 x 256 PNG) for the desktop entry: a dark rounded
// panel with a knob and a saw wave, in the editor's colours.
#include <juce_graphics/juce_graphics.h>

#include <cstdio>

namespace {

constexpr int kSize = 256;

juce::Image DrawIcon() {
    juce::Image image(juce::Image::ARGB, kSize, kSize, true);
    juce::Graphics g(image);
    const juce::Rectangle<float> panel(8.0f, 8.0f, kSize - 16.0f, kSize - 16.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff3a3f47), panel.getX(), panel.getY(),
                                           juce::Colour(0xff16181c), panel.getX(), panel.getBottom(), false));
    g.fillRoundedRectangle(panel, 40.0f);
    g.setColour(juce::Colour(0xff5c636e));
    g.drawRoundedRectangle(panel.reduced(1.5f), 40.0f, 3.0f);

    // The knob: a ring with its arc of travel and a pointer at two o'clock.
    const juce::Point<float> centre(128.0f, 100.0f);
    const float radius = 52.0f;
    juce::Path travel;
    travel.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, -2.4f, 2.4f, true);
    g.setColour(juce::Colour(0xff2a2e34));
    g.strokePath(travel, juce::PathStrokeType(12.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    juce::Path value;
    value.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, -2.4f, 1.0f, true);
    g.setColour(juce::Colour(0xffff8a1f));
    g.strokePath(value, juce::PathStrokeType(12.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour(juce::Colour(0xffd9dde3));
    g.fillEllipse(centre.x - 30.0f, centre.y - 30.0f, 60.0f, 60.0f);
    g.setColour(juce::Colour(0xff16181c));
    const juce::Point<float> tip = centre.getPointOnCircumference(24.0f, 1.0f);
    g.drawLine(juce::Line<float>(centre, tip), 6.0f);

    // The wave: two saw teeth across the bottom.
    juce::Path saw;
    saw.startNewSubPath(44.0f, 210.0f);
    saw.lineTo(128.0f, 170.0f);
    saw.lineTo(128.0f, 210.0f);
    saw.lineTo(212.0f, 170.0f);
    saw.lineTo(212.0f, 210.0f);
    g.setColour(juce::Colour(0xff4fc3f7));
    g.strokePath(saw, juce::PathStrokeType(8.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(DrawIcon(), out)) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
