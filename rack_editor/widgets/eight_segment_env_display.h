// The picture of a multi-segment envelope: curved segments between levels, separators between
// them, and an optional hold column (a fading band) after the segment that holds. The envelope
// panel gives it the segment lists and repaints it through SetEnvelope. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class EightSegmentEnvDisplay : public juce::Component {
public:
    /// Background of the whole display (ARGB); the hold column fades into it.
    static constexpr juce::uint32 kBackgroundColour = 0xff1f1f1f;
    /// Stops of the hold column's gradient.
    static constexpr int kHoldGradientStops = 257;
    /// A curvature of this magnitude moves a segment's control point a whole segment width.
    static constexpr float kCurveUnit = 5.0f;

    /// Where one segment lies across the display, in component coordinates.
    struct SegmentPlace {
        float x = 0.0f;           ///< left edge of the segment
        float width = 0.0f;       ///< its own width (t)
        float holdWidth = 0.0f;   ///< width of the hold column after it (0 unless it holds)
    };

    /// Transparent colours and no segments until the owner sets them.
    EightSegmentEnvDisplay();
    ~EightSegmentEnvDisplay() override;

    /// Stores the colours (ARGB) and the widths; the owner repaints through SetEnvelope.
    void SetColours(juce::uint32 line, juce::uint32 second, juce::uint32 separator, juce::uint32 hold, float lineWidth,
                    float margin, float separatorWidth);
    /// Copies the segment lists, stores how many to draw and which holds (negative: none), repaints.
    void SetEnvelope(const std::vector<float>& durations, const std::vector<float>& levels,
                     const std::vector<float>& curves, float count, float holdSegment);

    /// The places of the segments drawn at the current size.
    std::vector<SegmentPlace> GetSegmentPlaces() const;
    /// The y coordinate of a level (0 at the top of the drawing area, 1 at its bottom).
    float LevelToY(float level) const;

    /// Background, curves, separators, hold column and dots.
    void paint(juce::Graphics& g) override;

private:
    int SegmentCount() const;
    bool IsHoldSegment(int index, int count) const;

    juce::Colour line_;
    juce::Colour second_;
    juce::Colour separator_;
    juce::Colour hold_;
    float lineWidth_ = 0.0f;
    float margin_ = 0.0f;
    float separatorWidth_ = 0.0f;
    std::vector<float> durations_;
    std::vector<float> levels_;
    std::vector<float> curves_;
    float count_ = 0.0f;
    float holdSegment_ = -1.0f;
};
