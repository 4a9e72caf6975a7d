// The effect rack's title-bar pictures: the grip the user drags the window by, with its title,
// and the close box at the right end.
#include "gui_images.h"

namespace {

// The grip fills the title bar from x 10 to just before the close area (x 240).
constexpr float kGripWidth = 226;
constexpr float kGripHeight = 16;
constexpr float kCloseSize = 14;
constexpr float kTitlePoints = 11.0f;
constexpr float kRidgeGap = 3;

const juce::Colour kRidgeDark(0xff1e1e1d);
const juce::Colour kRidgeLight(0xff4a4a4a);
const juce::Colour kTitleText(0xffdfdfdf);
const juce::Colour kCloseFace(0xff3a3a3a);
const juce::Colour kCloseEdge(0xff696969);

// Horizontal ridges left and right of the title, the look of a handle that can be gripped.
void PaintGrip(juce::Graphics& g, const juce::Font& titleFont) {
    const juce::String title("EFFECTS");
    const float titleWidth = titleFont.getStringWidthFloat(title) + 12.0f;
    const float titleLeft = (kGripWidth - titleWidth) / 2.0f;
    for (float y = 3; y + 2 <= kGripHeight - 2; y += kRidgeGap) {
        for (const auto& span : {juce::Range<float>(0, titleLeft), juce::Range<float>(titleLeft + titleWidth, kGripWidth)}) {
            g.setColour(kRidgeDark);
            g.fillRect(span.getStart(), y, span.getLength(), 1.0f);
            g.setColour(kRidgeLight);
            g.fillRect(span.getStart(), y + 1.0f, span.getLength(), 1.0f);
        }
    }
    g.setColour(kTitleText);
    g.setFont(titleFont);
    g.drawText(title, juce::Rectangle<float>(titleLeft, 0, titleWidth, kGripHeight), juce::Justification::centred, false);
}

void PaintClose(juce::Graphics& g) {
    const juce::Rectangle<float> box(0.5f, 0.5f, kCloseSize - 1.0f, kCloseSize - 1.0f);
    g.setColour(kCloseFace);
    g.fillRoundedRectangle(box, 2.0f);
    g.setColour(kCloseEdge);
    g.drawRoundedRectangle(box, 2.0f, 1.0f);
    g.setColour(kTitleText);
    const float inset = 4.0f;
    g.drawLine(inset, inset, kCloseSize - inset, kCloseSize - inset, 1.5f);
    g.drawLine(kCloseSize - inset, inset, inset, kCloseSize - inset, 1.5f);
}

bool DrawEffectRackImages(const qvimages::Context& context) {
    juce::Font font = context.font;
    font.setHeight(kTitlePoints / font.getTypefacePtr()->getHeightToPointsFactor());
    return qvimages::WriteAt2x(context, "effect-rack-grip", -1, kGripWidth, kGripHeight,
                               [&](juce::Graphics& g) { PaintGrip(g, font); }) &&
           qvimages::WriteAt2x(context, "effect-rack-close-window", -1, kCloseSize, kCloseSize, PaintClose);
}

const qvimages::ImageFamily kEffectRackFamily("effect-rack", DrawEffectRackImages);

}  // namespace
