// The drawing half of the connection handler: resting cables from one cached double-resolution
// layer, plugs from a table merged by position, the cable being pulled with its multi-channel
// preview and hint, and the rectangles that keep repaints small.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gui/kiv_draw_scaled_image.h"
#include "gui/kiv_new_image.h"
#include "rack_editor/rack/connection_handler.h"

namespace QuorvelanderGUI {

namespace {

// Paints the cables and their plugs, and computes the rack areas to repaint when a pull or a hover
// changes them. PaintWires drives the painting: it refreshes what MarkLayersStale flagged, then
// paints the plugs, the cached cable layer, the hovered cables and last the cable in hand.
// DrawConnections and DrawCable serve both the layer and direct painting, in rack coordinates. The
// margins of the repaint rectangles have to cover the sag and stroke widths set here, or traces of
// old curves stay on screen.
constexpr float kSag = 50.0f;                 // control point below the lower jack
constexpr float kBottomMargin = 4.0f;         // the control point stays this far above the bottom
constexpr float kShadowDrop = 4.0f;
constexpr float kShadowWidth = 2.0f;
constexpr float kOutlineWidth = 5.25f;
constexpr float kSheathWidth = 4.25f;
constexpr float kCoreWidth = 2.25f;
constexpr float kDash = 4.0f;
constexpr float kDashGap = 8.0f;
constexpr float kPreviewAlpha = 0.5f;
constexpr float kPlugHalf = 8.5f;             // half of the 17-point plug picture
constexpr float kPlugReachBefore = 11.125f;   // what a plug covers around its centre (strokes included)
constexpr float kPlugReachAfter = 11.625f;
constexpr float kFullPlugDisc = 14.75f;
constexpr float kHolePlugDisc = 11.75f;
const juce::Colour kShadow(0x44000000);
const juce::Colour kPlugHole(0xff282828);
constexpr int kHintGap = 10;                  // between the hint and the jack centre

// Table key of a plug: y then x, at 1/64 pixel.
uint64_t PlugKey(juce::Point<float> centre) {
    // The step through int64_t gives a negative coordinate a defined wrap to 32 bits. A centre at
    // (1.5, 2.5) yields x 96 and y 160, so centres that agree to 1/64 pixel share one key.
    const uint32_t y = uint32_t(int64_t(centre.y * 64.0f));
    const uint32_t x = uint32_t(int64_t(centre.x * 64.0f));
    return (uint64_t(y) << 32) | uint64_t(x);
}

// The rectangle two points span, of at least zero size (a level cable spans a line).
juce::Rectangle<float> Span(juce::Point<float> a, juce::Point<float> b) {
    return juce::Rectangle<float>::leftTopRightBottom(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                                                      std::max(a.y, b.y));
}

}  // namespace

const CableColour& ConnectionHandler::GetCableColour(IOControl* input, IOControl* output) {
    const juce::Component* in = input ? input->GetComponent() : nullptr;
    const juce::Component* out = output ? output->GetComponent() : nullptr;
    // A missing end counts as position (0, 0). The reference points into the static colour table,
    // which is what lets the plug table and DrawConnections keep its address.
    return CableColours()[CableColourIndex(in ? in->getPosition() : juce::Point<int>(),
                                           out ? out->getPosition() : juce::Point<int>())];
}

void ConnectionHandler::SetWireAlpha(float alpha) {
    // NaN would pass through std::clamp and never equal the stored value, so it is turned away
    // before it can reach the drawing code.
    if (std::isnan(alpha)) return;
    alpha = std::clamp(alpha, 0.0f, 1.0f);
    if (alpha == wireAlpha_) return;
    wireAlpha_ = alpha;
    MarkLayersStale();
    RepaintRack();
}

void ConnectionHandler::SetSize(int width, int height) {
    // The size is only compared here; RebuildWireLayer reads the real one from the rack at the
    // next paint.
    if (!wireLayer_.isValid() || layerArea_.getWidth() != width || layerArea_.getHeight() != height)
        MarkLayersStale();
}

void ConnectionHandler::Invalidate(bool repaint) {
    MarkLayersStale();
    if (repaint) RepaintRack();
}

void ConnectionHandler::PaintWires(juce::Graphics& g) {
    juce::Component* rack = GetRackComponent();
    if (!rack) return;
    LoadImages();
    // A change of the rack's bounds forces a rebuild at once. A merely stale layer waits while the
    // cables are fully transparent, and SetWireAlpha marks it stale again when they come back.
    if (rack->getLocalBounds() != layerArea_ || (wireLayerStale_ && (wireAlpha_ != 0.0f || !wireLayer_.isValid())))
        RebuildWireLayer();
    if (plugsStale_) {
        RebuildPlugs();
        plugsStale_ = false;
    }
    PaintPlugs(g);
    if (wireLayer_.isValid()) {
        if (wireAlpha_ > 0.0f) screenWireLayer_.Draw(g, wireLayer_, float(layerArea_.getX()), float(layerArea_.getY()));
        // The layer holds hovered cables at the common opacity, so they are drawn once more on top
        // at full opacity.
        if (hoveredJack_) DrawConnections(g, true, false, 1.0f);
    } else {
        DrawConnections(g, false, false, wireAlpha_);
    }

    if (state_ != PullState::kFromOutput && state_ != PullState::kFromInput) return;
    std::vector<PointPair> points;
    std::vector<JackPair> pairs;
    const bool overTarget = CollectWirePairs(points, pairs);
    const float lower = float(rack->getHeight());
    const CableColour& pulled = CableColours()[kPulledCableColour];
    // Counting down paints pair 0, the cable in the hand, last and so above the previews of its
    // group.
    for (size_t i = points.size(); i-- > 0;) {
        const bool solid = shiftHeld_ || i == 0;
        DrawCable(g, points[i].first, points[i].second, lower, pulled, solid ? 1.0f : kPreviewAlpha, !solid);
    }
    // A hint makes sense only when the drop could make more than one cable, which takes a valid
    // target and at least two pairs.
    if (!overTarget || pairs.size() < 2) return;
    IOControl* target = pairs[0].second;
    if (!target) {
        std::fprintf(stderr,
                     "Error in ConnectionHandler:PaintWires: there should be a jack under the mouse cursor, but it "
                     "could not be found.\n");
        return;
    }
    // Two neighbouring pairs that share an end mean that one jack fans out to several; otherwise
    // both sides advance together.
    const bool oneToMany = pairs[0].first == pairs[1].first || pairs[0].second == pairs[1].second;
    const juce::Image& hint = oneToMany ? hint1ToN_ : hintNToN_;
    const juce::Point<float> centre = JackCentreInRack(target);
    // The picture is centred on the jack and held at the left edge: centre 20 with a width of 61
    // gives 20 - 30 = -10, so x becomes 0.
    int x = int(centre.x - float(hintWidth_ / 2));
    if (x <= 0) x = 0;
    const int y = int(centre.y - float(kHintGap) - float(hintHeight_));
    g.setOpacity(1.0f);
    kiv::DrawScaledImage(g, hint, float(x), float(y), true);
}

void ConnectionHandler::DrawCable(juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, float lowerLimit,
                                  const CableColour& colour, float alpha, bool dashed) {
    // The control point hangs below the middle of the cable. Ends at (0, 100) and (200, 160) in a
    // tall rack give (100, 210), and the curve passes y 170 halfway. Near the bottom the limit
    // flattens the sag instead of letting it leave the rack.
    const juce::Point<float> control((from.x + to.x) / 2.0f,
                                     std::min(lowerLimit - kBottomMargin, std::max(from.y, to.y) + kSag));
    juce::Path path;
    path.startNewSubPath(from);
    path.quadraticTo(control, to);
    const auto stroke = [](float width) {
        return juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    };
    if (dashed) {
        const float dashes[] = {kDash, kDashGap};
        juce::Path cut;
        stroke(kCoreWidth).createDashedStroke(cut, path, dashes, 2);
        g.setColour(ScaleAlpha(colour.light, alpha));
        g.fillPath(cut);
        return;
    }
    // The strokes lie on top of each other, so their opacities add up in the middle. Alpha 0.5
    // gives k of about 0.35, and three such strokes together cover about 0.73; 0 and 1 stay as
    // they are.
    const float k = std::pow(alpha, 1.0f + alpha);
    g.setColour(ScaleAlpha(kShadow, k));
    g.strokePath(path, stroke(kShadowWidth), juce::AffineTransform::translation(0.0f, kShadowDrop));
    // From here the strokes go from wide to narrow, each leaving a rim of the one before: 0.5 of
    // outline and 1.0 of sheath on either side.
    g.setColour(ScaleAlpha(colour.outline, k));
    g.strokePath(path, stroke(kOutlineWidth));
    g.setColour(ScaleAlpha(colour.dark, k));
    g.strokePath(path, stroke(kSheathWidth));
    g.setColour(ScaleAlpha(colour.light, k));
    g.strokePath(path, stroke(kCoreWidth));
}

void ConnectionHandler::DrawConnections(juce::Graphics& g, bool onlyHovered, bool hoveredAtWireAlpha, float alpha) {
    juce::Component* rack = GetRackComponent();
    if (!rack) return;
    struct Chosen {
        juce::Point<float> from, to;
        const CableColour* colour;
        float alpha;
    };
    std::vector<Chosen> chosen;
    chosen.reserve(cables_.size());
    const bool pulling = state_ == PullState::kFromOutput || state_ == PullState::kFromInput;
    for (const auto& cable : cables_) {
        IOControl* input = cable.first;
        IOControl* output = cable.second;
        // Nothing is highlighted during a pull, so a call with onlyHovered then draws no cable.
        const bool highlighted = !pulling && hoveredJack_ && (hoveredJack_ == input || hoveredJack_ == output);
        if (onlyHovered && !highlighted) continue;
        float a = alpha;
        // The layer is built with hoveredAtWireAlpha set, which keeps a passing hover out of the
        // cached picture.
        if (onlyHovered || (highlighted && !hoveredAtWireAlpha)) a = 1.0f;
        chosen.push_back({JackCentreInRack(input), JackCentreInRack(output), &GetCableColour(input, output), a});
    }
    const float lower = float(rack->getHeight());
    for (const Chosen& c : chosen) DrawCable(g, c.from, c.to, lower, *c.colour, c.alpha, false);
}

void ConnectionHandler::RebuildWireLayer() {
    juce::Component* rack = GetRackComponent();
    if (!rack) return;
    const juce::Rectangle<int> area = rack->getLocalBounds();
    // Recorded before the early return, so that an empty rack does not look resized at each paint
    // and rebuild again.
    layerArea_ = area;
    // Without cables the layer would be a transparent picture of the whole rack view, made,
    // resampled and painted for nothing on every first paint of a patch without cables.
    if (area.isEmpty() || cables_.empty()) {
        wireLayer_ = juce::Image();
        screenWireLayer_.Invalidate();
        wireLayerStale_ = false;
        return;
    }
    if (wireLayer_.isValid() && wireLayer_.getWidth() == 2 * area.getWidth() &&
        wireLayer_.getHeight() == 2 * area.getHeight()) {
        // A layer of the right size is reused, and has to be wiped or the old cables would remain
        // under the new ones.
        wireLayer_.clear(wireLayer_.getBounds());
    } else {
        wireLayer_ = kiv::gui::NewImage(juce::Image::ARGB, 2 * area.getWidth(), 2 * area.getHeight());
        // The picture has two pixels per point; this property carries the factor back to points,
        // as LoadImages reads it for the hints.
        wireLayer_.getProperties()->set("scaling", 0.5);
    }
    {
        // The inner block ends the drawing context before the finished layer is used.
        juce::Graphics g(wireLayer_);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        DrawConnections(g, false, true, wireAlpha_);
    }
    // The image may be the same object with new pixels, so the copy prepared for the screen has to
    // be told.
    screenWireLayer_.Invalidate();
    wireLayerStale_ = false;
}

void ConnectionHandler::RebuildPlugs() {
    plugs_.clear();
    for (const auto& cable : cables_) {
        const CableColour* colour = &GetCableColour(cable.first, cable.second);
        const juce::Point<float> out = JackCentreInRack(cable.second);
        const juce::Point<float> in = JackCentreInRack(cable.first);
        // An output with several cables gets one plug: emplace keeps the entry already there, so
        // the first cable visited sets the colour.
        plugs_.emplace(PlugKey(out), PluggedEnd{out, true, colour});
        plugs_.emplace(PlugKey(in), PluggedEnd{in, false, colour});
    }
}

void ConnectionHandler::PaintPlugs(juce::Graphics& g) {
    const juce::Rectangle<int> clip = g.getClipBounds();
    for (const auto& entry : plugs_) {
        const PluggedEnd& plug = entry.second;
        const juce::Point<float> c = plug.centre;
        const auto reach = juce::Rectangle<float>::leftTopRightBottom(
            c.x - kPlugReachBefore, c.y - kPlugReachBefore, c.x + kPlugReachAfter, c.y + kPlugReachAfter);
        // Plugs outside the clip are skipped. A centre at (100, 100) reaches from 88.875 to
        // 111.625, tested as 88 to 112.
        if (!reach.getSmallestIntegerContainer().intersects(clip)) continue;
        const CableColour& colour = plug.colour ? *plug.colour : CableColours()[0];
        // The index comes from the address, which works because the colour is an element of that
        // same array. Even slots hold the output picture and odd slots the input picture, as
        // LoadImages fills them.
        const size_t index = size_t(&colour - CableColours().data());
        const juce::Image& image = plugImages_[2 * index + (plug.producer ? 0 : 1)];
        if (image.isValid()) {
            kiv::DrawScaledImage(g, image, c.x - kPlugHalf, c.y - kPlugHalf, true);
            continue;
        }
        // Without a picture the plug is drawn by hand: three rings, then a disc that is
        // sheath-coloured on an output and dark on an input.
        const juce::Rectangle<float> ring(c.x - kPlugHalf, c.y - kPlugHalf, 2 * kPlugHalf, 2 * kPlugHalf);
        g.setColour(colour.outline);
        g.drawEllipse(ring, kOutlineWidth);
        g.setColour(colour.dark);
        g.drawEllipse(ring, kSheathWidth);
        g.setColour(colour.light);
        g.drawEllipse(ring, kCoreWidth);
        const float d = plug.producer ? kFullPlugDisc : kHolePlugDisc;
        g.setColour(plug.producer ? colour.dark : kPlugHole);
        g.fillEllipse(c.x - d / 2.0f, c.y - d / 2.0f, d, d);
    }
}

juce::Rectangle<int> ConnectionHandler::GetPulledWireBounds() {
    std::vector<PointPair> points;
    std::vector<JackPair> pairs;
    CollectWirePairs(points, pairs);
    if (points.empty()) return {};
    const auto box = [](const PointPair& p) {
        // The box leaves 9.5 around the ends and 59.5 below the lower one, for the sag of 50 plus
        // the strokes. Ends at y 200 and 220 give a top of 190.5 and a height of 89, down to
        // 279.5.
        const float x1 = p.first.x, y1 = p.first.y, x2 = p.second.x, y2 = p.second.y;
        return juce::Rectangle<float>(std::min(x1, x2) - 9.5f, std::min(y1, y2) - 9.5f, std::abs(x1 - x2) + 19.0f,
                                      std::abs(y1 - y2) + 69.0f)
            .toNearestInt();
    };
    juce::Rectangle<int> bounds = box(points[0]);
    if (points.size() > 1) {
        // With a group the hint may show as well. It hangs on the target jack and not on the
        // mouse, so the area around the mouse is widened to cover the difference.
        const int mx = int(mousePosition_.x), my = int(mousePosition_.y);
        bounds = bounds.getUnion(
            juce::Rectangle<int>(mx - hintWidth_ / 2 - 50, my - hintHeight_ - 60, hintWidth_ + 100, hintHeight_ + 100));
        for (size_t i = 1; i < points.size(); ++i) bounds = bounds.getUnion(box(points[i]));
    }
    return bounds;
}

void ConnectionHandler::RepaintHoveredCables() {
    if (!hoveredJack_) return;
    bool any = false;
    juce::Rectangle<float> area;
    for (const auto& cable : cables_) {
        if (cable.first != hoveredJack_ && cable.second != hoveredJack_) continue;
        const juce::Point<float> a = JackCentreInRack(cable.first).toInt().toFloat();
        const juce::Point<float> b = JackCentreInRack(cable.second).toInt().toFloat();
        if (a == b) continue;
        const juce::Rectangle<float> span = Span(a, b);
        // The union is built from the edges because a level cable has a span of zero height, which
        // getUnion would treat as empty and leave out.
        area = any ? juce::Rectangle<float>::leftTopRightBottom(
                         std::min(area.getX(), span.getX()), std::min(area.getY(), span.getY()),
                         std::max(area.getRight(), span.getRight()), std::max(area.getBottom(), span.getBottom()))
                   : span;
        any = true;
    }
    if (!any) return;
    const juce::Rectangle<int> r = area.toNearestInt();
    // The area ends 62 below the lower jack (68 less the 6 taken off the top), enough for the sag
    // and the strokes.
    RepaintRack(juce::Rectangle<int>(r.getX() - 6, r.getY() - 6, r.getWidth() + 12, r.getHeight() + 68));
}

}  // namespace QuorvelanderGUI
