// Module panel backgrounds: one picture per panel definition (resources/Modules/*.kiv-gui), named
// like the definition, which the panel page loads with it. The definition is the single source of
// the layout: besides its control entries (which the panel loader reads) it carries keys that only
// this drawing reads: at the root "title", "width", "height", "boxes" (plates behind groups of
// jacks), "windows" (recessed screens behind the displays a panel places itself) and "texts" (free
// captions), "frameless" (true: a plate without edges, for a panel that a bar of the window
// stretches beyond its picture); in an entry "label" and "labelPos" ("below" by default,
// "above", "left" or "right"). The widgets draw only their moving parts (a knob its pointer, a jack
// nothing at all), so the picture holds every knob body, jack socket and display window.
#include <cmath>
#include <cstdio>
#include <string>

#include "core/kiv_llon.h"
#include "gui_images.h"
#include "knob_faces.h"
#include "panel_print.h"

#ifndef QV_PANEL_DEFINITIONS_DIR
#error "QV_PANEL_DEFINITIONS_DIR names the folder of the panel definitions"
#endif

namespace {

// One visual language for every panel: a dark grey plate, light grey print.
const juce::Colour kPanelFill(0xff333333);
const juce::Colour kPanelEdgeDark(0xff222222);
const juce::Colour kPanelEdgeLight(0xff3d3d3d);
const juce::Colour kTitleBand(0xff2b2b2b);
const juce::Colour kPrint(0xffdfdfdf);
const juce::Colour kPlateFill(0xff3c3c3c);
const juce::Colour kPlateEdge(0xff4a4a4a);
const juce::Colour kScrew(0xff555555);
const juce::Colour kJackNutTop(0xff9a9a9a);
const juce::Colour kJackNutBottom(0xff5c5c5c);
const juce::Colour kJackHole(0xff0b0b0b);
const juce::Colour kJackAudio(0xff4a86c5);
const juce::Colour kJackCV(0xffa8a8a8);
const juce::Colour kJackGate(0xffe08a2e);
const juce::Colour kDisplayWindow(0xffc9c9c9);
const juce::Colour kDisplayEdge(0xff1e1e1e);
// Drop-downs print light text, so their window is dark.
const juce::Colour kDropDownWindow(0xff202020);
const juce::Colour kDropDownArrow(0xffa0a0a0);
const juce::Colour kBezel(0xff1a1a1a);
const juce::Colour kScreen(0xff151515);

using qvimages::kCaptionPoints;
using qvimages::kMinCaptionPoints;
using qvimages::kTitleBandHeight;
constexpr float kJackDiameter = 16.0f;

double Number(const kiv::Llon& table, const char* key) {
    auto it = table.keyed.find(key);
    return it != table.keyed.end() && it->second.IsNumber() ? it->second.number : 0.0;
}

std::string Text(const kiv::Llon& table, const char* key) {
    auto it = table.keyed.find(key);
    return it != table.keyed.end() && it->second.IsString() ? it->second.string : std::string();
}

const kiv::Llon* Table(const kiv::Llon& table, const char* key) {
    auto it = table.keyed.find(key);
    return it != table.keyed.end() && it->second.IsTable() ? &it->second : nullptr;
}

// The frame the definition gives an entry, truncated like the loader truncates it.
juce::Rectangle<float> Frame(const kiv::Llon& entry) {
    return {float(int(Number(entry, "x"))), float(int(Number(entry, "y"))), float(int(Number(entry, "w"))),
            float(int(Number(entry, "h")))};
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void PaintScrew(juce::Graphics& g, float cx, float cy) {
    g.setColour(kScrew);
    g.fillEllipse(cx - 3.0f, cy - 3.0f, 6.0f, 6.0f);
    g.setColour(kPanelEdgeDark);
    g.drawLine(cx - 2.0f, cy + 2.0f, cx + 2.0f, cy - 2.0f, 1.0f);
}

void PaintPanel(juce::Graphics& g, float width, float height, const std::string& title, const juce::Font& face,
                bool frameless) {
    g.setColour(kPanelFill);
    g.fillRect(0.0f, 0.0f, width, height);
    if (!title.empty()) {
        g.setColour(kTitleBand);
        g.fillRect(0.0f, 0.0f, width, kTitleBandHeight);
        g.setColour(kPanelEdgeDark);
        g.fillRect(0.0f, kTitleBandHeight - 1.0f, width, 1.0f);
        g.setColour(kPanelEdgeLight);
        g.fillRect(0.0f, kTitleBandHeight, width, 1.0f);
        if (width >= qvimages::kScrewedPanelWidth) {
            PaintScrew(g, 8.0f, kTitleBandHeight / 2.0f);
            PaintScrew(g, width - 8.0f, kTitleBandHeight / 2.0f);
        }
        g.setColour(kPrint);
        const juce::Rectangle<float> room = qvimages::TitleBox(width);
        const qvimages::TitleSetting set =
            qvimages::SetTitle(face, juce::String::fromUTF8(title.c_str()), room.getWidth());
        g.setFont(qvimages::FontAt(face, set.points > 0.0f ? set.points : qvimages::kMinTitlePoints));
        const float lineHeight = room.getHeight() / float(set.lines.size());
        for (int i = 0; i < set.lines.size(); ++i)
            g.drawText(set.lines[i], room.withHeight(lineHeight).translated(0.0f, lineHeight * float(i)),
                       juce::Justification::centred, false);
    }
    if (frameless) return;
    g.setColour(kPanelEdgeLight);
    g.fillRect(0.0f, 0.0f, width, 1.0f);
    g.fillRect(0.0f, 0.0f, 1.0f, height);
    g.setColour(kPanelEdgeDark);
    g.fillRect(0.0f, height - 1.0f, width, 1.0f);
    g.fillRect(width - 1.0f, 0.0f, 1.0f, height);
}

void PaintJack(juce::Graphics& g, juce::Rectangle<float> frame, const std::string& type) {
    // The jack's centre is half its diameter from the frame's corner, whatever the frame's size.
    const float r = kJackDiameter / 2.0f;
    const float cx = frame.getX() + r, cy = frame.getY() + r;
    juce::Path nut;
    nut.addPolygon({cx, cy}, 6, r, juce::MathConstants<float>::pi / 6.0f);
    g.setGradientFill(juce::ColourGradient(kJackNutTop, cx, cy - r, kJackNutBottom, cx, cy + r, false));
    g.fillPath(nut);
    const juce::Colour ring = type == "jack-blue" ? kJackAudio : type == "jack-orange" ? kJackGate : kJackCV;
    g.setColour(ring);
    g.fillEllipse(cx - 5.5f, cy - 5.5f, 11.0f, 11.0f);
    g.setColour(kJackHole);
    g.fillEllipse(cx - 4.0f, cy - 4.0f, 8.0f, 8.0f);
}

void PaintDisplayWindow(juce::Graphics& g, juce::Rectangle<float> frame, bool dropDown) {
    g.setColour(kDisplayEdge);
    g.fillRoundedRectangle(frame.expanded(1.0f), 3.0f);
    g.setColour(dropDown ? kDropDownWindow : kDisplayWindow);
    g.fillRoundedRectangle(frame, 2.5f);
    if (dropDown) {
        const float s = 3.0f, cx = frame.getRight() - 7.0f, cy = frame.getCentreY();
        juce::Path arrow;
        arrow.addTriangle(cx - s, cy - s / 2.0f, cx + s, cy - s / 2.0f, cx, cy + s / 2.0f + 1.0f);
        g.setColour(kDropDownArrow);
        g.fillPath(arrow);
    }
}

void PaintBezel(juce::Graphics& g, juce::Rectangle<float> frame, float margin) {
    const float d = juce::jmin(frame.getWidth(), frame.getHeight()) + 2.0f * margin;
    g.setColour(kBezel);
    g.fillEllipse(juce::Rectangle<float>(d, d).withCentre(frame.getCentre()));
}

// Draws what stands behind one control; types without a fixed face (keys, invisible buttons,
// pictures of their own, placeholders) leave the plate bare.
void PaintControlFace(juce::Graphics& g, const kiv::Llon& entry) {
    const std::string type = Text(entry, "type");
    const juce::Rectangle<float> frame = Frame(entry);
    if (const qvimages::KnobFace* knob = qvimages::FindKnobFace(type)) {
        if (knob->ticks) qvimages::PaintKnobTicks(g, frame.getCentre(), *knob);
        return qvimages::PaintKnobBody(g, frame.getCentre(), *knob);
    }
    if (StartsWith(type, "jack-")) return PaintJack(g, frame, type);
    if (StartsWith(type, "text-display-")) return PaintDisplayWindow(g, frame, type == "text-display-dropdown");
    if (StartsWith(type, "led-") || StartsWith(type, "level-led-")) return PaintBezel(g, frame, 1.5f);
    if (StartsWith(type, "push-button-") && type != "push-button-invisible") return PaintBezel(g, frame, 2.0f);
    if (StartsWith(type, "mini-level-")) {
        g.setColour(kBezel);
        g.fillRect(frame.expanded(1.0f));
    }
}

void PaintLabel(juce::Graphics& g, const kiv::Llon& entry, const juce::Font& face) {
    const std::string label = Text(entry, "label");
    if (label.empty()) return;
    const qvimages::LabelPlace place = qvimages::PlaceLabel(Frame(entry), Text(entry, "labelPos"));
    g.setColour(kPrint);
    qvimages::DrawFitted(g, face, juce::String::fromUTF8(label.c_str()), place.box, place.justification,
                         kCaptionPoints, kMinCaptionPoints);
}

void PaintBackground(juce::Graphics& g, const kiv::Llon& root, float width, float height, const juce::Font& face) {
    const auto frameless = root.keyed.find("frameless");
    PaintPanel(g, width, height, Text(root, "title"), face,
               frameless != root.keyed.end() && frameless->second.IsBoolean() && frameless->second.boolean);
    if (const kiv::Llon* boxes = Table(root, "boxes")) {
        for (const kiv::Llon& box : boxes->positional) {
            const juce::Rectangle<float> r = Frame(box);
            g.setColour(kPlateFill);
            g.fillRoundedRectangle(r, 4.0f);
            g.setColour(kPlateEdge);
            g.drawRoundedRectangle(r.reduced(0.5f), 4.0f, 1.0f);
        }
    }
    if (const kiv::Llon* windows = Table(root, "windows")) {
        for (const kiv::Llon& window : windows->positional) {
            const juce::Rectangle<float> r = Frame(window);
            g.setColour(kPanelEdgeLight);
            g.fillRoundedRectangle(r.expanded(1.0f).translated(0.0f, 1.0f), 3.0f);
            g.setColour(kScreen);
            g.fillRoundedRectangle(r, 3.0f);
        }
    }
    if (const kiv::Llon* texts = Table(root, "texts")) {
        g.setColour(kPrint);
        for (const kiv::Llon& text : texts->positional)
            qvimages::DrawFitted(g, face, juce::String::fromUTF8(Text(text, "text").c_str()), Frame(text),
                                 juce::Justification::centred, kCaptionPoints, kMinCaptionPoints);
    }
    for (const kiv::Llon& entry : root.positional)
        if (entry.IsTable()) PaintControlFace(g, entry);
    for (const kiv::Llon& entry : root.positional)
        if (entry.IsTable()) PaintLabel(g, entry, face);
}

bool DrawPanelBackgrounds(const qvimages::Context& context) {
    const juce::File folder(QV_PANEL_DEFINITIONS_DIR);
    const juce::Array<juce::File> files = folder.findChildFiles(juce::File::findFiles, false, "*.kiv-gui");
    if (files.isEmpty()) {
        std::fprintf(stderr, "qv-gui-images: no panel definitions in %s\n", folder.getFullPathName().toRawUTF8());
        return false;
    }
    for (const juce::File& file : files) {
        const std::string path = file.getFullPathName().toStdString();
        kiv::Llon root;
        try {
            root = kiv::Llon::FromString(file.loadFileAsString().toStdString());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qv-gui-images: %s: %s\n", path.c_str(), e.what());
            return false;
        }
        const double width = Number(root, "width"), height = Number(root, "height");
        if (!root.IsTable() || width < 1.0 || height < 1.0) {
            std::fprintf(stderr, "qv-gui-images: %s gives no panel width and height\n", path.c_str());
            return false;
        }
        if (!qvimages::WriteAt2x(context, file.getFileNameWithoutExtension(), -1, float(width), float(height),
                                 [&](juce::Graphics& g) { PaintBackground(g, root, float(width), float(height), context.font); }))
            return false;
    }
    return true;
}

const qvimages::ImageFamily kPanelFamily("panels", DrawPanelBackgrounds);

}  // namespace
