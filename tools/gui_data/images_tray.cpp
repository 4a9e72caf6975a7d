// The command tray's pictures: the module-command buttons (25 x 25, "-off" at rest and "-on"
// while clicked) and the toggle tab on a panel's bottom edge in each colour family of panels
// ("-up" opens the tray, "-down" shows it open).
#include "gui_images.h"

namespace {

constexpr float kButton = 25;   // the tray lays its buttons out by this size
constexpr float kTabWidth = 32;
constexpr float kTabHeight = 16;

const juce::Colour kGlyphRest(0xff9a9a9a);
const juce::Colour kGlyphLit(0xffdfdfdf);
const juce::Colour kLitDisc(0xff3a3a3a);
const juce::Colour kTab(0xff272727);   // the tray's own background, so tab and tray read as one
const juce::Colour kTabEdge(0xff3a3a3a);

// Each glyph draws in the colour it is given, on the tray's background.
using Glyph = void (*)(juce::Graphics&, const juce::Font&, juce::Colour);

constexpr float kStroke = 1.6f;

void Stroke(juce::Graphics& g, const juce::Path& path) {
    g.strokePath(path, juce::PathStrokeType(kStroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void RemoveGlyph(juce::Graphics& g, const juce::Font&, juce::Colour) {
    juce::Path cross;
    cross.startNewSubPath(8, 8);
    cross.lineTo(17, 17);
    cross.startNewSubPath(17, 8);
    cross.lineTo(8, 17);
    Stroke(g, cross);
}

void TwoPanels(juce::Graphics& g, juce::Colour ink) {
    juce::Path panels;
    panels.addRoundedRectangle(10.0f, 6.0f, 8.0f, 10.0f, 1.2f);
    Stroke(g, panels);
    juce::Path front;
    front.addRoundedRectangle(7.0f, 9.0f, 8.0f, 10.0f, 1.2f);
    g.setColour(ink == kGlyphLit ? kLitDisc : kTab);   // hides the back panel's lines
    g.fillPath(front);
    g.setColour(ink);
    Stroke(g, front);
}

void DuplicateGlyph(juce::Graphics& g, const juce::Font&, juce::Colour ink) { TwoPanels(g, ink); }

// The copy keeps its input cables: a plug line enters the front panel from the left.
void DuplicateWithInputsGlyph(juce::Graphics& g, const juce::Font&, juce::Colour ink) {
    TwoPanels(g, ink);
    juce::Path cable;
    cable.startNewSubPath(2.5f, 14.0f);
    cable.lineTo(9.5f, 14.0f);
    Stroke(g, cable);
    g.fillEllipse(9.0f, 12.5f, 3.0f, 3.0f);
}

// A metronome: the tempo the inputs lock to.
void SyncGlyph(juce::Graphics& g, const juce::Font&, juce::Colour) {
    juce::Path body;
    body.startNewSubPath(9.0f, 19.0f);
    body.lineTo(11.0f, 6.0f);
    body.lineTo(14.0f, 6.0f);
    body.lineTo(16.0f, 19.0f);
    body.closeSubPath();
    Stroke(g, body);
    juce::Path arm;
    arm.startNewSubPath(12.5f, 16.0f);
    arm.lineTo(17.5f, 8.0f);
    Stroke(g, arm);
}

void HelpGlyph(juce::Graphics& g, const juce::Font& font, juce::Colour) {
    juce::Font f = font;
    f.setHeight(15.0f);
    g.setFont(f);
    g.drawText("?", juce::Rectangle<float>(0, 0, kButton, kButton), juce::Justification::centred, false);
}

void PaintButton(juce::Graphics& g, const juce::Font& font, Glyph glyph, bool lit) {
    if (lit) {
        g.setColour(kLitDisc);
        g.fillEllipse(0.5f, 0.5f, kButton - 1.0f, kButton - 1.0f);
    }
    const juce::Colour ink = lit ? kGlyphLit : kGlyphRest;
    g.setColour(ink);
    glyph(g, font, ink);
}

struct TrayButton {
    const char* name;
    Glyph glyph;
};
const TrayButton kTrayButtons[] = {
    {"menu-icon-remove", RemoveGlyph},
    {"menu-icon-duplicate", DuplicateGlyph},
    {"menu-icon-duplicate-with-inputs", DuplicateWithInputsGlyph},
    {"menu-icon-sync", SyncGlyph},
    {"menu-icon-help", HelpGlyph},
};

struct Family {
    const char* name;
    juce::uint32 colour;
};
// The colour families of panels, in the order of their numbers.
const Family kFamilies[] = {
    {"beige", 0xffc8b48c}, {"blue", 0xff5a8cc8}, {"green", 0xff6eaa6e},
    {"grey", 0xff9a9a9a},  {"red", 0xffc86060},  {"teal", 0xff4fb0aa},
};

// A tab with rounded top corners standing on the bottom edge, with a chevron pointing up (to
// open) or down (to close).
void PaintTab(juce::Graphics& g, juce::Colour chevronColour, bool pointsUp) {
    juce::Path tab;
    tab.addRoundedRectangle(0.5f, 0.5f, kTabWidth - 1.0f, kTabHeight + 6.0f, 6.0f, 6.0f, true, true, false, false);
    g.setColour(kTab);
    g.fillPath(tab);
    g.setColour(kTabEdge);
    g.strokePath(tab, juce::PathStrokeType(1.0f));
    juce::Path chevron;
    const float cx = kTabWidth / 2.0f;
    const float top = pointsUp ? 6.0f : 10.0f;
    const float bottom = pointsUp ? 10.0f : 6.0f;
    chevron.startNewSubPath(cx - 5.0f, bottom);
    chevron.lineTo(cx, top);
    chevron.lineTo(cx + 5.0f, bottom);
    g.setColour(chevronColour);
    g.strokePath(chevron, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

bool DrawTrayImages(const qvimages::Context& context) {
    for (const TrayButton& b : kTrayButtons) {
        for (const bool lit : {false, true}) {
            const juce::String name = juce::String(b.name) + (lit ? "-on" : "-off");
            if (!qvimages::WriteAt2x(context, name, -1, kButton, kButton,
                                     [&](juce::Graphics& g) { PaintButton(g, context.font, b.glyph, lit); }))
                return false;
        }
    }
    for (const Family& f : kFamilies) {
        for (const bool up : {true, false}) {
            const juce::String name = juce::String("menu-arrow-") + f.name + (up ? "-up" : "-down");
            if (!qvimages::WriteAt2x(context, name, -1, kTabWidth, kTabHeight,
                                     [&](juce::Graphics& g) { PaintTab(g, juce::Colour(f.colour), up); }))
                return false;
        }
    }
    return true;
}

const qvimages::ImageFamily kTrayFamily("tray", DrawTrayImages);

}  // namespace
