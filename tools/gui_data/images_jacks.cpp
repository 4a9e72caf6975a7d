// The cable pictures: the plugs that sit on a connected jack in the eight cable colours (a full
// plug on an output, a plug with a hole on an input), and the two hints drawn above a jack while a
// multi-channel group is being connected. The sockets are part of the panel backgrounds.
#include "gui_images.h"

namespace {

// Plugs cover a 17-point square centred on the jack.
constexpr float kPlugSize = 17.0f;
constexpr float kRingOutline = 5.25f;
constexpr float kRingSheath = 4.25f;
constexpr float kRingCore = 2.25f;
constexpr float kFullDisc = 14.75f;
constexpr float kHoleDisc = 11.75f;
const juce::Colour kHole(0xff282828);

struct PlugColour {
    const char* suffix;
    juce::uint32 light;
    juce::uint32 dark;
};
constexpr juce::uint32 kOutline = 0xff262626;
constexpr PlugColour kPlugColours[] = {
    {"jaune", 0xfffccf82, 0xffd69320}, {"bleu", 0xff8fd1e9, 0xff4995b0}, {"mauve", 0xffd8b8fb, 0xff9f69db},
    {"teal", 0xff41ebd1, 0xff0a8c75},  {"gris", 0xffdadada, 0xffb2b2b2}, {"rouge", 0xfff3807a, 0xffe4443c},
    {"vert", 0xff79df7e, 0xff2d9d32},  {"rose", 0xffef98d4, 0xffde3fad},
};

void DrawPlug(juce::Graphics& g, const PlugColour& c, bool full) {
    const juce::Point<float> centre(kPlugSize / 2, kPlugSize / 2);
    // The ring's strokes reach past the 17-point square; keep them inside the picture.
    const float inset = kRingOutline / 2;
    const juce::Rectangle<float> ring(inset, inset, kPlugSize - 2 * inset, kPlugSize - 2 * inset);
    g.setColour(juce::Colour(kOutline));
    g.drawEllipse(ring, kRingOutline);
    g.setColour(juce::Colour(c.dark));
    g.drawEllipse(ring, kRingSheath);
    g.setColour(juce::Colour(c.light));
    g.drawEllipse(ring, kRingCore);
    if (full) {
        const float d = kFullDisc - 2 * inset;
        juce::ColourGradient shade(juce::Colour(c.light), centre.x - d / 4, centre.y - d / 4, juce::Colour(c.dark),
                                   centre.x + d / 2, centre.y + d / 2, true);
        g.setGradientFill(shade);
        g.fillEllipse(centre.x - d / 2, centre.y - d / 2, d, d);
    } else {
        const float d = kHoleDisc - 2 * inset;
        g.setColour(kHole);
        g.fillEllipse(centre.x - d / 2, centre.y - d / 2, d, d);
    }
}

constexpr float kHintWidth = 46.0f;
constexpr float kHintHeight = 18.0f;
constexpr float kHintFontPoints = 10.0f;

// "<from> -> <to>": the arrow is drawn, the product font has no arrow glyph.
void DrawHint(juce::Graphics& g, const juce::Font& font, const char* from, const char* to) {
    const juce::Rectangle<float> box(0.5f, 0.5f, kHintWidth - 1, kHintHeight - 1);
    g.setColour(juce::Colour(0xe0303030));
    g.fillRoundedRectangle(box, 4.0f);
    g.setColour(juce::Colour(0xffdadada));
    g.drawRoundedRectangle(box, 4.0f, 1.0f);
    const juce::Colour text(0xffdfdfdf);
    g.setColour(text);
    g.setFont(font);
    const float third = kHintWidth / 3;
    g.drawText(from, juce::Rectangle<float>(0, 0, third + 2, kHintHeight), juce::Justification::centred, false);
    g.drawText(to, juce::Rectangle<float>(2 * third - 2, 0, third + 2, kHintHeight), juce::Justification::centred,
               false);
    const float y = kHintHeight / 2, x0 = third + 2, x1 = 2 * third - 2;
    g.drawLine(x0, y, x1 - 1, y, 1.2f);
    juce::Path head;
    head.addTriangle(x1, y, x1 - 4, y - 3, x1 - 4, y + 3);
    g.fillPath(head);
}

bool DrawJackImages(const qvimages::Context& context) {
    for (const PlugColour& c : kPlugColours) {
        for (bool full : {true, false}) {
            const juce::String name = juce::String(full ? "jack-connected-full-" : "jack-connected-hole-") + c.suffix;
            if (!qvimages::WriteAt2x(context, name, -1, kPlugSize, kPlugSize,
                                     [&](juce::Graphics& g) { DrawPlug(g, c, full); }))
                return false;
        }
    }
    juce::Font font = context.font;
    font.setHeight(kHintFontPoints / font.getTypefacePtr()->getHeightToPointsFactor());
    const struct {
        const char* name;
        const char* from;
        const char* to;
    } hints[] = {{"quorvelander-zo5-multi-channel-connection-hint-n-to-n", "n", "n"},
                 {"quorvelander-zo5-multi-channel-connection-hint-1-to-n", "1", "n"}};
    for (const auto& h : hints)
        if (!qvimages::WriteAt2x(context, h.name, -1, kHintWidth, kHintHeight,
                                 [&](juce::Graphics& g) { DrawHint(g, font, h.from, h.to); }))
            return false;
    return true;
}

const qvimages::ImageFamily kJackFamily("jacks", DrawJackImages);

}  // namespace
