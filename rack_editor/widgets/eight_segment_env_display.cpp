/*
 * Lays out and draws an envelope from parallel lists of durations, levels and curvatures.
 * SetEnvelope copies the lists and asks for a repaint; paint then computes the segment places and
 * joins each level to the next with a quadratic curve. The places are worked out afresh from the
 * current size, so a resize needs no extra bookkeeping.
 */
#include "rack_editor/widgets/eight_segment_env_display.h"

#include <algorithm>
#include <cmath>

EightSegmentEnvDisplay::EightSegmentEnvDisplay() = default;

EightSegmentEnvDisplay::~EightSegmentEnvDisplay() = default;

void EightSegmentEnvDisplay::SetColours(juce::uint32 line, juce::uint32 second, juce::uint32 separator,
                                        juce::uint32 hold, float lineWidth, float margin, float separatorWidth) {
    line_ = juce::Colour(line);
    second_ = juce::Colour(second);
    separator_ = juce::Colour(separator);
    hold_ = juce::Colour(hold);
    lineWidth_ = lineWidth;
    margin_ = margin;
    separatorWidth_ = separatorWidth;
}

void EightSegmentEnvDisplay::SetEnvelope(const std::vector<float>& durations, const std::vector<float>& levels,
                                         const std::vector<float>& curves, float count, float holdSegment) {
    durations_ = durations;
    levels_ = levels;
    curves_ = curves;
    count_ = count;
    holdSegment_ = holdSegment;
    repaint();
}

int EightSegmentEnvDisplay::SegmentCount() const {
    // The owner promises lists at least count long; a shorter list only shortens the picture.
    const auto listed = static_cast<int>(std::min({durations_.size(), levels_.size(), curves_.size()}));
    // The fraction is dropped, so 3.7 draws three segments; a negative or NaN count draws none.
    const int wanted = count_ > 0.0f ? static_cast<int>(count_) : 0;
    return std::min(wanted, listed);
}

bool EightSegmentEnvDisplay::IsHoldSegment(int index, int count) const {
    if (holdSegment_ < 0.0f) return false;
    // A hold index at or past the count falls back to the last drawn segment: with a count of 4
    // and a hold of 6, index 3 holds.
    return static_cast<float>(index) == holdSegment_ || (holdSegment_ >= count_ && index == count - 1);
}

float EightSegmentEnvDisplay::LevelToY(float level) const {
    // Height 100 and margin 10 put level 0.25 at 10 + 0.25 * 80 = 30. Levels are not clamped, so
    // one outside 0 to 1 lands in the margin or beyond.
    return margin_ + level * (static_cast<float>(getHeight()) - 2.0f * margin_);
}

std::vector<EightSegmentEnvDisplay::SegmentPlace> EightSegmentEnvDisplay::GetSegmentPlaces() const {
    const int n = SegmentCount();
    std::vector<SegmentPlace> places;
    if (n <= 0) return places;
    const float inner = static_cast<float>(getWidth()) - 2.0f * margin_;
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += durations_[static_cast<size_t>(i)];
    const bool holds = holdSegment_ >= 0.0f;
    // The hold column takes one share as if it were an extra segment: 200 points inside the
    // margins and four segments give it 200 / 5 = 40. Durations of 1, 1, 2 and 0 then split the
    // other 160 into 40, 40, 80 and 0.
    const float holdWidth = !holds ? 0.0f : (sum > 0.0f ? inner / static_cast<float>(n + 1) : inner / static_cast<float>(n));
    const float shared = inner - holdWidth;
    float x = margin_;
    for (int i = 0; i < n; ++i) {
        SegmentPlace place;
        place.x = x;
        if (sum > 0.0f)
            place.width = durations_[static_cast<size_t>(i)] * shared / sum;
        else
            place.width = holds ? 0.0f : shared;
        if (IsHoldSegment(i, n)) place.holdWidth = holdWidth;
        places.push_back(place);
        x += place.width + place.holdWidth;
    }
    return places;
}

void EightSegmentEnvDisplay::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(kBackgroundColour));
    const std::vector<SegmentPlace> places = GetSegmentPlaces();
    const auto h = static_cast<float>(getHeight());
    // Curves are collected here and stroked last, so that no later separator or hold band covers
    // them.
    std::vector<juce::Path> paths;
    paths.reserve(places.size());
    for (size_t i = 0; i < places.size(); ++i) {
        const SegmentPlace& place = places[i];
        // The first segment starts from level 1, the bottom; each later one starts where the one
        // before it ended.
        const float startLevel = i == 0 ? 1.0f : levels_[i - 1];
        const float endLevel = levels_[i];
        const float t = place.width;
        const float k = curves_[i];
        juce::Path path;
        path.startNewSubPath(place.x, LevelToY(startLevel));
        // For k from 0 to 5 the control point slides from the left edge to the right at the start
        // level; for k from 0 down to -5 it slides from the right edge to the left at the end
        // level. With t = 40, k = 2.5 puts it at x + 20. At k = 0 it sits on the start point,
        // which gives a straight line.
        const float controlX = (k < 0.0f ? place.x + t : place.x) + t * k / kCurveUnit;
        const float controlY = k >= 0.0f ? LevelToY(startLevel) : LevelToY(endLevel);
        path.quadraticTo(controlX, controlY, place.x + t, LevelToY(endLevel));
        if (i > 0) {
            g.setColour(separator_);
            g.drawLine(place.x, 0.0f, place.x, h, separatorWidth_);
        }
        if (place.holdWidth > 0.0f) {
            const float left = place.x + t;
            juce::ColourGradient gradient(hold_, left, 0.0f, juce::Colour(kBackgroundColour), left + place.holdWidth, 0.0f,
                                          false);
            // Drops the two stops set by the constructor but keeps its end points; the loop
            // supplies the whole fade.
            gradient.clearColours();
            for (int j = 0; j < kHoldGradientStops; ++j) {
                const double p = static_cast<double>(j) / (kHoldGradientStops - 1);
                // The power keeps the hold colour longer near the segment: a quarter of the way
                // across, only 0.125 of the background is mixed in.
                gradient.addColour(p, hold_.interpolatedWith(juce::Colour(kBackgroundColour), static_cast<float>(std::pow(p, 1.5))));
            }
            g.setGradientFill(gradient);
            g.fillRect(juce::Rectangle<float>(left, 0.0f, place.holdWidth, h));
            // Carries the curve level across the hold column, to where the next segment starts.
            path.lineTo(left + place.holdWidth, LevelToY(endLevel));
        }
        paths.push_back(std::move(path));
    }
    g.setColour(line_);
    const float m = margin_;
    // The start dot is centred on the left margin at the height of level 1, and its diameter
    // equals the margin.
    g.drawEllipse(m - m / 2.0f, h - m - m / 2.0f, m, m, m);
    for (size_t i = 0; i < places.size(); ++i) {
        const float endX = places[i].x + places[i].width + places[i].holdWidth;
        g.drawEllipse(endX - m / 2.0f, LevelToY(levels_[i]) - m / 2.0f, m, m, m);
    }
    for (const juce::Path& path : paths) g.strokePath(path, juce::PathStrokeType(lineWidth_));
}
