/*
 * Draws two channels of an oscilloscope into an image that persists between frames, so old traces
 * fade while new ones are laid over them. Tick does the work: it takes a ready frame from the
 * engine's ring, fades the image, copies the entries, draws them as time traces or as an XY plot,
 * and asks for a repaint of the area that changed. Painting only puts the finished images on
 * screen. The trigger marker has an image of its own, which Tick does not redraw. Images and
 * column buffers follow the component size, so drawing needs a size that is not empty.
 */
#include "rack_editor/widgets/oscilloscope_gui.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/kiv_new_image.h"

namespace kiv {

namespace {

constexpr float kLineWidth = 1.5f;
constexpr float kBlurRadius = 2.0f;
// Both speed factors sit in a negative exponent: the larger the factor, the thinner a fast-moving
// beam is drawn.
constexpr float kBeamSpeedFactor = 0.009999999f;
constexpr float kXYSpeedFactor = 1e-5f;
constexpr juce::uint32 kThickXYColour = 0xffffffe0;
constexpr int kMarkerSpacing = 5;
constexpr float kMarkerDivisions = 8.0f;
// Above this drawing time the XY path starts to skip points; above the shorter limit below it only
// cuts its path into shorter pieces.
constexpr double kXYFrameSeconds = 1.0 / 60.0;
constexpr double kXYSlowSeconds = 0.008333333;

// Tick subtracts times from the start value taken here, so its argument has to be in seconds of
// this same clock.
double NowSeconds() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

}  // namespace

OscilloscopeGUI::OscilloscopeGUI(int timeDrawStyle, int xyDrawStyle, float xyPersistence, float timePersistence,
                                 float lineScale, const juce::Colour& colour1, const juce::Colour& colour2)
    : xyPersistence_(xyPersistence),
      timePersistence_(timePersistence),
      timeDrawStyle_(timeDrawStyle),
      xyDrawStyle_(xyDrawStyle),
      lastTickTime_(NowSeconds()),
      colour1_(colour1),
      colour2_(colour2),
      lineScale_(lineScale) {
    // Allocated once with a slot for each ring entry; Tick then overwrites entries by position and
    // never resizes.
    for (auto& channel : frame_) channel.assign(OscilloscopeDSP::kRingSize, OscilloscopeDSP::FrameEntry());
    setInterceptsMouseClicks(false, false);
}

OscilloscopeGUI::~OscilloscopeGUI() = default;

// Hands the engine the current size in scaled pixels: a width of 200 at line scale 1.5 asks for
// 300 columns. Since resized() passes nothing on, the component needs its bounds before this call,
// and a later change of size needs another call. A null engine detaches, after which Tick and
// paint draw no trace.
void OscilloscopeGUI::SetOscilloscope(const std::shared_ptr<OscilloscopeDSP>& engine) {
    engine_ = engine;
    if (!engine_) return;
    engine_->SetWidth(int(float(width_) * lineScale_));
    engine_->SetHeight(int(float(height_) * lineScale_));
}

void OscilloscopeGUI::resized() {
    width_ = getWidth();
    height_ = getHeight();
    for (int k = 0; k < 2; ++k) {
        // One entry more than the width, because the envelope is drawn from column 0 up to and
        // including the last point.
        values_[k].assign(size_t(width_ + 1), 0.0f);
        mins_[k].assign(size_t(width_ + 1), 0.0f);
        maxes_[k].assign(size_t(width_ + 1), 0.0f);
    }
    // An empty size leaves null images, which the drawing code tests for with isValid().
    traceImage_ = width_ > 0 && height_ > 0 ? kiv::gui::NewImage(juce::Image::ARGB, width_, height_) : juce::Image();
    markerImage_ = width_ > 0 && height_ > 0 ? kiv::gui::NewImage(juce::Image::ARGB, width_, height_) : juce::Image();
}

void OscilloscopeGUI::paint(juce::Graphics& g) {
    if (!background_.isTransparent()) g.fillAll(background_);
    if (!engine_) return;
    // The marker goes under the trace, and is left out in XY mode, where the horizontal axis is
    // not time.
    if (!xyMode_ && showTriggerMarker_ && markerImage_.isValid()) g.drawImageAt(markerImage_, 0, 0);
    if (traceImage_.isValid()) g.drawImageAt(traceImage_, 0, 0);
}

void OscilloscopeGUI::DrawTriggerMarker() {
    if (!markerImage_.isValid()) return;
    // Cleared before the tests below, so switching the marker off or choosing a source other than
    // the two channels leaves an empty image.
    markerImage_.clear(markerImage_.getBounds());
    if (!showTriggerMarker_ || !engine_) return;
    const int source = engine_->GetTriggerSource();
    if (source != OscilloscopeDSP::kTriggerChannel1 && source != OscilloscopeDSP::kTriggerChannel2) return;
    const float s = source == OscilloscopeDSP::kTriggerChannel1 ? engine_->GetScale1() : engine_->GetScale2();
    const float o = source == OscilloscopeDSP::kTriggerChannel1 ? engine_->GetOffset1() : engine_->GetOffset2();
    const float h = float(height_);
    // Level 0 lies on the channel's zero line, and eight scale units span the height. With h =
    // 200, o = 0, s = 1 and level 2, y is 100 - 0.5 - 50 = 49.5.
    const float y = h * 0.5f - 0.5f - o * h - engine_->GetTriggerLevel() * h / (kMarkerDivisions * s);
    juce::Graphics g(markerImage_);
    g.setColour(juce::Colour(kMarkerColour));
    // Dashes 3 wide starting every 5 pixels leave gaps of 2.
    for (int x = 1; x < width_; x += kMarkerSpacing) g.fillRoundedRectangle(float(x), y, 3.0f, 1.0f, 1.0f);
}

// Packs the area's rows without gaps, whatever the image's own line length, so that Tick can
// compare row by row at a fixed width. An empty area returns before the image is opened; this
// covers a null image too, whose lit area is empty.
void OscilloscopeGUI::CopyPixels(juce::Rectangle<int> area, std::vector<juce::uint32>& to) const {
    to.resize(size_t(area.getWidth()) * size_t(area.getHeight()));
    if (area.isEmpty()) return;
    const juce::Image::BitmapData data(traceImage_, juce::Image::BitmapData::readOnly);
    const size_t rowBytes = size_t(area.getWidth()) * sizeof(juce::uint32);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy(to.data() + size_t(y) * size_t(area.getWidth()), data.getPixelPointer(area.getX(), area.getY() + y),
                    rowBytes);
}

// Returns true when a repaint was requested, and false when no frame was ready or the picture came
// out the same.
bool OscilloscopeGUI::Tick(double now) {
    if (!engine_ || !engine_->IsFrameReady()) return false;
    // Cleared before the ring indices are read, so a flag raised from here on is kept for the next
    // call.
    engine_->ClearFrameReady();
    const OscilloscopeDSP::FrameRing& ring = engine_->GetFrameRing();
    const uint64_t r = ring.GetReadIndex();
    const uint64_t w = ring.GetWriteIndex();
    const bool wasXYMode = xyMode_;
    xyMode_ = ring.IsFreeRunning();

    const double dt = now - lastTickTime_;
    lastTickTime_ = now;
    // Frames of silence draw the same line again over its faded self: the picture before is kept
    // to tell whether anything on screen moves.
    const juce::Rectangle<int> litBefore = LitBounds();
    CopyPixels(litBefore, litBefore_);
    // Fading comes before drawing, so the new trace goes on at full strength over the dimmed old
    // ones.
    juce::Rectangle<int> changed = Fade(xyMode_ ? xyPersistence_ : timePersistence_, dt, litBefore);

    // A time frame starts at the ring's read index; an XY plot carries on from its own position.
    // If the last write index was 500, this one starts at 499, and with a new write index of 620
    // it copies 121 points.
    const uint64_t start = xyMode_ ? xyNextRead_ : r;
    int copied = 0;
    for (uint64_t i = start; i != w; i = OscilloscopeDSP::FrameRing::Add(i, 1), ++copied) {
        frame_[0][size_t(copied)] = ring.GetEntry(i, 0);
        frame_[1][size_t(copied)] = ring.GetEntry(i, 1);
    }
    copiedCount_ = copied;
    // The next XY copy repeats the last point, so the plot stays joined.
    xyNextRead_ = OscilloscopeDSP::FrameRing::Subtract(w, 1);

    // The channel whose scale changed last is drawn second and so lies on top. If both changed
    // since the last frame, the second test wins and channel 2 is on top.
    if (engine_->GetScale1() != lastScale1_) {
        lastScale1_ = engine_->GetScale1();
        drawOrder_[0] = 1;
        drawOrder_[1] = 0;
    }
    if (engine_->GetScale2() != lastScale2_) {
        lastScale2_ = engine_->GetScale2();
        drawOrder_[0] = 0;
        drawOrder_[1] = 1;
    }
    // Offsets are fractions of the height, for the horizontal shift of the XY plot as well.
    offsetPixels1_ = engine_->GetOffset1() * float(height_);
    offsetPixels2_ = engine_->GetOffset2() * float(height_);
    hasInput1_ = engine_->HasInput1();
    hasInput2_ = engine_->HasInput2();

    if (copiedCount_ != 0 && traceImage_.isValid()) {
        const int style = xyMode_ ? xyDrawStyle_ : timeDrawStyle_;
        if (style == kRingEnvelope) {
            // A frame made for lineScale times this screen's width is drawn across its width.
            const int points = int(float(width_) * lineScale_);
            for (int k = 0; k < 2; ++k) {
                values_[k].assign(size_t(points + 1), 0.0f);
                mins_[k].assign(size_t(points + 1), 0.0f);
                maxes_[k].assign(size_t(points + 1), 0.0f);
            }
            // This style reads the ring itself from the read index, not the copied frame, in both
            // modes. If the frame is shorter than the points asked for, the remaining columns keep
            // the zeros assigned above.
            uint64_t index = r;
            for (int i = 0; i <= points && index != w; ++i, index = OscilloscopeDSP::FrameRing::Add(index, 1)) {
                for (int k = 0; k < 2; ++k) {
                    const OscilloscopeDSP::FrameEntry e = ring.GetEntry(index, k);
                    values_[k][size_t(i)] = e.value;
                    mins_[k][size_t(i)] = e.min;
                    maxes_[k][size_t(i)] = e.max;
                }
            }
        }
        {
            // The block ends the Graphics object before LitBounds opens the pixels for reading.
            juce::Graphics g(traceImage_);
            if (xyMode_ && style != kRingEnvelope)
                DrawXY(g, style);
            else
                DrawTime(g, style);
        }
        // The faded area alone is not enough: a new trace can reach pixels that were dark before.
        changed = changed.getUnion(LitBounds());
    }
    // Equal bounds are also what makes the saved copy match row for row; with different bounds the
    // picture has changed anyway.
    if (!changed.isEmpty() && LitBounds() == litBefore) {
        // Lit where it was lit: the same picture when every pixel there is as it was.
        const size_t width = size_t(litBefore.getWidth());
        const juce::Image::BitmapData data(traceImage_, juce::Image::BitmapData::readOnly);
        bool same = true;
        for (int y = 0; y < litBefore.getHeight() && same; ++y)
            same = std::memcmp(litBefore_.data() + size_t(y) * width, data.getPixelPointer(litBefore.getX(), litBefore.getY() + y),
                               width * sizeof(juce::uint32)) == 0;
        if (same) changed = {};
    }
    // Only what the fade and the new traces touched is painted again (and whatever lies over it,
    // such as cables); a switch between XY and time frames shows or hides the marker everywhere.
    if (xyMode_ != wasXYMode || !painted_) {
        painted_ = true;
        repaint();
        return true;
    }
    if (changed.isEmpty()) return false;
    repaint(changed);
    return true;
}

// Finds the smallest rectangle around the pixels that are not 0, reading each as one 32-bit word.
// Returns an empty rectangle for a dark or null image.
juce::Rectangle<int> OscilloscopeGUI::LitBounds() const {
    if (!traceImage_.isValid()) return {};
    const juce::Image::BitmapData data(traceImage_, juce::Image::BitmapData::readOnly);
    int left = data.width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < data.height; ++y) {
        const auto* row = reinterpret_cast<const juce::uint32*>(data.getLinePointer(y));
        // Most rows are dark: one pass without an early exit tells them apart.
        juce::uint32 any = 0;
        for (int x = 0; x < data.width; ++x) any |= row[x];
        if (any == 0) continue;
        // Neither scan needs a bounds test, since the row is known to hold a lit pixel.
        int first = 0;
        while (row[first] == 0) ++first;
        int last = data.width - 1;
        while (row[last] == 0) --last;
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0) top = y;
        bottom = y;
    }
    if (top < 0) return {};
    // Both ends are inclusive, so columns 3 to 7 make a width of 5.
    return {left, top, right - left + 1, bottom - top + 1};
}

// Persistence is the share of light left after one second, so the decay does not depend on the
// frame rate: 0.25 over half a second leaves 0.5. Zero or less wipes the lit area at once. The
// return value is the area that may have changed, one pixel wider than the lit one where the image
// allows.
juce::Rectangle<int> OscilloscopeGUI::Fade(float persistence, double seconds, juce::Rectangle<int> lit) {
    if (lit.isEmpty()) return {};
    if (persistence <= 0.0f) {
        traceImage_.clear(lit);
        return lit;
    }
    // A 3 x 3 Gaussian blur of radius 2 (weights exp(-d^2 / 8), summing to 1) scaled by the
    // persistence to the power of the seconds, on every byte of the premultiplied pixels; pixels
    // beyond the edges count 0. Fixed point, 16 fraction bits. Only the lit area and the ring of
    // pixels around it can change: everything else stays 0.
    const double fade = std::pow(double(persistence), seconds);
    const double edge = std::exp(-1.0 / (2.0 * kBlurRadius * kBlurRadius));
    const double corner = std::exp(-2.0 / (2.0 * kBlurRadius * kBlurRadius));
    const double sum = 1.0 + 4.0 * edge + 4.0 * corner;
    // Without fading the weights are 8572, 7565 and 6676, and one centre, four edges and four
    // corners add up to 65536, so an even area keeps its brightness.
    const uint32_t wc = uint32_t(std::lround(65536.0 * fade / sum));
    const uint32_t we = uint32_t(std::lround(65536.0 * fade * edge / sum));
    const uint32_t wk = uint32_t(std::lround(65536.0 * fade * corner / sum));
    const juce::Rectangle<int> area = lit.expanded(1).getIntersection(traceImage_.getBounds());
    juce::Image::BitmapData data(traceImage_, juce::Image::BitmapData::readWrite);
    // The area's picture before the fade, framed by one zero pixel on every side, so the kernel
    // reads its neighbours without a test at the edges.
    const size_t areaBytes = size_t(area.getWidth()) * 4;
    // Four extra bytes on each side make one pixel: an area 10 wide takes 40 bytes and a row of
    // 48.
    const size_t rowBytes = areaBytes + 8;
    fadeRows_.assign(rowBytes * size_t(area.getHeight() + 2), 0);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy(fadeRows_.data() + rowBytes * size_t(y + 1) + 4, data.getPixelPointer(area.getX(), area.getY() + y),
                    areaBytes);
    for (int y = 0; y < area.getHeight(); ++y) {
        // The pointers skip the left frame pixel, so i - 4 and i + 4 reach the same colour byte of
        // the neighbouring pixels. Reading from the copy keeps results already written out of the
        // sums still to come.
        const uint8_t* __restrict up = fadeRows_.data() + rowBytes * size_t(y) + 4;
        const uint8_t* __restrict mid = up + rowBytes;
        const uint8_t* __restrict down = mid + rowBytes;
        uint8_t* __restrict out = data.getPixelPointer(area.getX(), area.getY() + y);
        for (size_t i = 0; i < areaBytes; ++i) {
            const uint32_t edges = uint32_t(mid[i - 4]) + mid[i + 4] + up[i] + down[i];
            const uint32_t corners = uint32_t(up[i - 4]) + up[i + 4] + down[i - 4] + down[i + 4];
            // Adding 32768 rounds to nearest, and this lets faint light die out: a lone byte of 3
            // gives at most 58484 >> 16 = 0.
            const uint32_t v = (wc * mid[i] + we * edges + wk * corners + 32768u) >> 16;
            out[i] = uint8_t(std::min(v, 255u));
        }
    }
    return area;
}

// Draws both channels over the width. The ring envelope uses the column buffers around the middle
// line, without offsets or input tests; the other styles use the copied frame, in the chosen
// order, and skip a channel without input. Values are negated or subtracted because y grows
// downward.
void OscilloscopeGUI::DrawTime(juce::Graphics& g, int style) {
    const int n = width_;
    // The loops below read entry count itself, so it stops at the last index of the frame buffer.
    const size_t count = size_t(std::min<int>(n, int(OscilloscopeDSP::kRingSize) - 1));
    if (style == kRingEnvelope) {
        const float c = float(height_) * 0.5f;
        const size_t points = values_[0].empty() ? 0 : values_[0].size() - 1;
        if (points == 0) return;
        // The buffers hold scaled points, so at line scale 2 they lie half a pixel apart and still
        // end at the component's width.
        const float dx = 1.0f / lineScale_;
        for (int k = 0; k < 2; ++k) {
            const std::vector<float>& v = values_[k];
            const std::vector<float>& lo = mins_[k];
            const std::vector<float>& hi = maxes_[k];
            // The outline runs right along the maxima and back along the minima, so filling it
            // covers the range of each column.
            juce::Path envelope;
            envelope.preallocateSpace(int(points) * 6 + 6);
            envelope.startNewSubPath(0.0f, c - hi[0]);
            for (size_t x = 1; x <= points; ++x) envelope.lineTo(float(x) * dx, c - hi[x]);
            envelope.lineTo(float(points) * dx, c - lo[points]);
            for (size_t x = points; x-- > 0;) envelope.lineTo(float(x) * dx, c - lo[x]);
            envelope.closeSubPath();
            juce::Path line;
            line.startNewSubPath(0.5f, c - v[0]);
            for (size_t x = 1; x < points; ++x) line.lineTo(float(x) * dx + 0.5f, c - v[x]);
            g.setColour(k == 0 ? colour1_ : colour2_);
            g.fillPath(envelope);
            g.strokePath(line, juce::PathStrokeType(lineScale_ * kLineWidth, juce::PathStrokeType::beveled,
                                                    juce::PathStrokeType::butt));
        }
        return;
    }
    for (int order = 0; order < 2; ++order) {
        const int k = drawOrder_[order];
        if (k == 0 ? !hasInput1_ : !hasInput2_) continue;
        const std::vector<OscilloscopeDSP::FrameEntry>& e = frame_[k];
        // Cut to a whole pixel: a height of 101 with an offset of 10 pixels puts the zero line at
        // 40, not 40.5.
        const float originY = float(int(float(height_) * 0.5f - (k == 0 ? offsetPixels1_ : offsetPixels2_)));
        juce::Graphics::ScopedSaveState save(g);
        g.addTransform(juce::AffineTransform::translation(0.0f, originY));
        g.setColour(k == 0 ? colour1_ : colour2_);
        switch (style) {
            case kLines: {
                const float thickness = lineScale_ * kLineWidth;
                for (size_t x = 1; x <= count; ++x) {
                    g.drawLine(float(x), -e[x - 1].value, float(x + 1), -e[x].value, thickness);
                    // The upright stroke shows peaks inside a column that the line between
                    // successive values would miss.
                    g.drawLine(float(x), -e[x].min, float(x), -e[x].max, thickness);
                }
                break;
            }
            case kEnvelope: {
                juce::Path envelope;
                envelope.preallocateSpace(int(count) * 6 + 6);
                envelope.startNewSubPath(0.0f, -e[0].max);
                for (size_t x = 1; x <= count; ++x) envelope.lineTo(float(x), -e[x].max);
                // Testing before the decrement visits count down to 0 without the unsigned index
                // running below zero.
                for (size_t x = count + 1; x-- > 0;) envelope.lineTo(float(x), -e[x].min);
                envelope.closeSubPath();
                g.fillPath(envelope);
                juce::Path line;
                line.startNewSubPath(0.0f, -e[0].value);
                for (size_t x = 1; x <= count; ++x) line.lineTo(float(x), -e[x].value);
                g.strokePath(line, juce::PathStrokeType(lineScale_ * kLineWidth, juce::PathStrokeType::beveled,
                                                        juce::PathStrokeType::butt));
                break;
            }
            case kThickEnvelope: {
                // Half the line width of 1.5: a flat signal, where minimum and maximum meet, still
                // gives a visible band.
                const float half = 0.75f * lineScale_;
                juce::Path envelope;
                envelope.preallocateSpace(int(count) * 6 + 6);
                envelope.startNewSubPath(0.0f, -half - e[0].max);
                for (size_t x = 1; x <= count; ++x) envelope.lineTo(float(x), -half - e[x].max);
                for (size_t x = count + 1; x-- > 0;) envelope.lineTo(float(x), half - e[x].min);
                envelope.closeSubPath();
                g.fillPath(envelope);
                break;
            }
            case kBeam:
            default: {
                const double timeBase = TimeBase();
                // Width of the beam at a column: 2 times the line scale at rest, shrinking as the
                // trace moves faster. At line scale 1, a speed times time base of 100 gives about
                // 0.74.
                auto beam = [&](size_t x) {
                    const double speed = std::sqrt(double(e[x].pointRate) * e[x].pointRate + double(e[x].slope) * e[x].slope);
                    return float(std::exp(-double(kBeamSpeedFactor) * speed * timeBase) * 2.0 * lineScale_);
                };
                juce::Path envelope;
                envelope.preallocateSpace(int(count) * 6 + 6);
                envelope.startNewSubPath(0.0f, -e[0].max);
                for (size_t x = 1; x <= count; ++x) envelope.lineTo(float(x), -0.5f * beam(x) - e[x].max);
                // Stops at entry 1; closing the path leads back to the start point at x = 0.
                for (size_t x = count; x >= 1; --x) envelope.lineTo(float(x), 0.5f * beam(x) - e[x].min);
                envelope.closeSubPath();
                g.fillPath(envelope);
                break;
            }
        }
    }
}

// Channel 1 moves the point sideways and channel 2 upward. An input that is not connected counts
// as 0, so the plot collapses onto the other axis.
juce::Point<float> OscilloscopeGUI::XYPoint(int i) const {
    const float x = hasInput1_ ? frame_[0][size_t(i)].value : 0.0f;
    const float y = hasInput2_ ? -frame_[1][size_t(i)].value : 0.0f;
    return {x, y};
}

void OscilloscopeGUI::DrawXY(juce::Graphics& g, int style) {
    juce::Graphics::ScopedSaveState save(g);
    g.addTransform(juce::AffineTransform::translation(float(int(float(width_) * 0.5f + offsetPixels1_)),
                                                      float(int(float(height_) * 0.5f - offsetPixels2_))));
    const int count = copiedCount_;
    switch (style) {
        case kLines: {
            const float brightness = colour1_.getBrightness();
            juce::Point<float> previous = XYPoint(0);
            for (int i = 1; i < count; ++i) {
                const juce::Point<float> p = XYPoint(i);
                const float d = previous.getDistanceFrom(p);
                // Long jumps between points get thin lines: up to a distance of 1 the factor is 1,
                // and at 3 it is 0.5. Above 0.5 the colour is brightened as well, reaching full
                // brightness at 1.
                const float f = std::min(std::exp2(0.5f - 0.5f * d), 1.0f);
                g.setColour(f > 0.5f ? colour1_.withBrightness((2.0f * f - 1.0f) * (1.0f - brightness) + brightness)
                                     : colour1_);
                if (lineScale_ * kLineWidth * f > 0.01f) g.drawLine({previous, p}, lineScale_ * kLineWidth * f);
                previous = p;
            }
            break;
        }
        case kEnvelope: {
            // Adapts to the time the last plot took: slow drawing shortens the pieces by a fifth,
            // quick drawing lengthens them by a tenth, within 10 to 50000 pixels.
            xySegmentLength_ = juce::jlimit(10.0f, 50000.0f, xySegmentLength_ * (xyRenderTime_ > kXYSlowSeconds ? 0.8f : 1.1f));
            // A last time of 0.025 s gives ceil(1.5) = 2, so every second point is drawn.
            const int stride = xyRenderTime_ > kXYFrameSeconds ? int(std::ceil(xyRenderTime_ * 60.0)) : 1;
            const double started = NowSeconds();
            g.setColour(colour1_);
            juce::Path path;
            // Starts where the previous frame's plot ended, which joins the two.
            path.startNewSubPath(xyLastX_, xyLastY_);
            float running = 0.0f;
            for (int i = 0; i < count; i += stride) {
                const juce::Point<float> p = XYPoint(i);
                path.lineTo(p);
                running += juce::Point<float>(xyLastX_, xyLastY_).getDistanceFrom(p);
                xyLastX_ = p.x;
                xyLastY_ = p.y;
                if (running > xySegmentLength_) {
                    g.strokePath(path, juce::PathStrokeType(lineScale_ * kLineWidth));
                    path.clear();
                    // The next piece begins at the last point of the one just stroked, so no gap
                    // shows.
                    path.startNewSubPath(xyLastX_, xyLastY_);
                    running = 0.0f;
                }
            }
            if (running > 0.0f) g.strokePath(path, juce::PathStrokeType(lineScale_ * kLineWidth));
            // Multiplied by the stride to estimate the time for all points; otherwise the saving
            // from skipping would itself switch the skipping off.
            xyRenderTime_ = double(stride) * (NowSeconds() - started);
            break;
        }
        case kThickEnvelope: {
            juce::Path path;
            path.preallocateSpace(count * 6);
            for (int i = 0; i < count; ++i) {
                if (i == 0)
                    path.startNewSubPath(XYPoint(i));
                else
                    path.lineTo(XYPoint(i));
            }
            g.setColour(juce::Colour(kThickXYColour));
            g.strokePath(path, juce::PathStrokeType(lineScale_ * kLineWidth, juce::PathStrokeType::mitered,
                                                    juce::PathStrokeType::butt));
            break;
        }
        case kBeam:
        default: {
            g.setColour(colour1_);
            // With both inputs each segment gets a width from its own speed. With one, the points
            // lie on a straight axis and are stroked as a single path with the average width:
            // weights of 2 and 1 give 1.5.
            const bool both = hasInput1_ && hasInput2_;
            juce::Path path;
            if (!both) {
                path.preallocateSpace(count * 6);
                path.startNewSubPath(xyLastX_, xyLastY_);
            }
            double weightSum = 0.0;
            for (int i = 0; i < count; ++i) {
                const float s0 = hasInput1_ ? frame_[0][size_t(i)].slope : 0.0f;
                const float s1 = hasInput2_ ? frame_[1][size_t(i)].slope : 0.0f;
                const float weight = float(std::exp(-double(kXYSpeedFactor) * std::sqrt(double(s0) * s0 + double(s1) * s1)) *
                                           2.0 * lineScale_);
                const juce::Point<float> p = XYPoint(i);
                if (both)
                    g.drawLine(xyLastX_, xyLastY_, p.x, p.y, weight);
                else
                    path.lineTo(p);
                weightSum += weight;
                xyLastX_ = p.x;
                xyLastY_ = p.y;
            }
            // Without points there is nothing to average, and the test keeps the division from
            // meeting a count of 0.
            if (!both && count > 0)
                g.strokePath(path, juce::PathStrokeType(float(weightSum / count), juce::PathStrokeType::curved,
                                                        juce::PathStrokeType::rounded));
            break;
        }
    }
}

}  // namespace kiv
