// The screen of an oscilloscope: every 30 ms it takes the frame that its capture engine made
// ready, fades the previous picture (phosphor persistence: blurred and darkened by the
// persistence raised to the seconds since the last frame) and draws the new traces into an
// off-screen image; paint only draws that image over the trigger-level marker. Five draw styles,
// chosen separately for time traces and for XY plots. While the picture stays the same (no
// frame, a faded trace, frames of silence that draw the same line again) it repaints nothing and
// looks for frames on the editor's frame clock instead of its own timer (kiv::ui::RestingTimer).
//
// Message thread only. The engine is read without a lock (kiv::OscilloscopeDSP's hand-over).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "quillcore4/visualizers/qc4_oscilloscope_dsp.h"
#include "rack_editor/widgets/resting_timer.h"

namespace kiv {

class OscilloscopeGUI : public juce::Component {
public:
    /// Draw styles.
    enum DrawStyle : int { kLines = 0, kEnvelope = 1, kThickEnvelope = 2, kBeam = 3, kRingEnvelope = 4 };
    /// Milliseconds between ticks.
    static constexpr int kTickMilliseconds = 30;
    /// Colour of the trigger-level marker.
    static constexpr juce::uint32 kMarkerColour = 0xff905b38;

    /// A screen drawing time frames in timeDrawStyle and XY frames in xyDrawStyle; each kind of
    /// frame fades by its persistence per second (0: cleared before each frame); lineScale
    /// multiplies line widths and the engine's geometry.
    OscilloscopeGUI(int timeDrawStyle, int xyDrawStyle, float xyPersistence, float timePersistence, float lineScale,
                    const juce::Colour& colour1, const juce::Colour& colour2);
    ~OscilloscopeGUI() override;

    /// Attaches the engine (not null) and gives it this screen's size times the line scale.
    void SetOscilloscope(const std::shared_ptr<OscilloscopeDSP>& engine);
    /// Whether paint shows the trigger-level marker.
    void SetShowTriggerMarker(bool show) { showTriggerMarker_ = show; }
    /// Paints this colour under the traces and makes the screen opaque (transparent: the panel
    /// shows through, and is painted again with every frame).
    void SetBackgroundColour(juce::Colour colour) {
        background_ = colour;
        setOpaque(colour.isOpaque());
    }
    /// Redraws the marker image; the caller repaints.
    void DrawTriggerMarker();

    /// One tick at now (seconds): takes a ready frame, fades, draws and repaints what changed;
    /// true when a pixel of the picture changed.
    bool Tick(double nowSeconds);
    /// The beat of the ticks (the own timer while the picture moves, the frames at rest).
    ui::RestingTimer& GetBeat() { return beat_; }

    void paint(juce::Graphics& g) override;
    void resized() override;

    /// The attached engine, or null.
    const std::shared_ptr<OscilloscopeDSP>& GetOscilloscope() const { return engine_; }
    /// The traces drawn so far.
    const juce::Image& GetTraceImage() const { return traceImage_; }
    /// The marker image.
    const juce::Image& GetMarkerImage() const { return markerImage_; }
    /// Entries copied at the last frame taken.
    int GetCopiedCount() const { return copiedCount_; }
    /// Channel drawn first, then the one drawn on top.
    std::pair<int, int> GetDrawOrder() const { return {drawOrder_[0], drawOrder_[1]}; }
    /// The engine's XY flag at the last frame taken.
    bool IsXYMode() const { return xyMode_; }
    /// Whether the marker shows.
    bool IsTriggerMarkerShown() const { return showTriggerMarker_; }
    /// Copied entry i of channel 0 or 1.
    const OscilloscopeDSP::FrameEntry& GetCopiedEntry(int channel, int i) const { return frame_[channel][i]; }

private:
    juce::Rectangle<int> Fade(float persistence, double seconds, juce::Rectangle<int> lit);
    // The picture's pixels in area, row after row.
    void CopyPixels(juce::Rectangle<int> area, std::vector<juce::uint32>& to) const;
    juce::Rectangle<int> LitBounds() const;
    void DrawTime(juce::Graphics& g, int style);
    void DrawXY(juce::Graphics& g, int style);
    float TimeBase() const { return engine_ ? engine_->GetTimeBase() : 0.001f; }
    juce::Point<float> XYPoint(int i) const;

    std::shared_ptr<OscilloscopeDSP> engine_;
    float xyPersistence_, timePersistence_;
    int timeDrawStyle_, xyDrawStyle_;
    juce::Image markerImage_, traceImage_;
    std::vector<OscilloscopeDSP::FrameEntry> frame_[2];
    double lastTickTime_;
    int copiedCount_ = 0;
    bool xyMode_ = false;
    bool showTriggerMarker_ = false;
    int drawOrder_[2] = {1, 0};
    float xyLastX_ = 0.0f, xyLastY_ = 0.0f;
    uint64_t xyNextRead_ = 0;
    juce::Colour colour1_, colour2_;
    float offsetPixels1_ = 0.0f, offsetPixels2_ = 0.0f;
    bool hasInput1_ = false, hasInput2_ = false;
    float lastScale1_ = -1.0f, lastScale2_ = -1.0f;
    double xyRenderTime_ = 0.0;
    float xySegmentLength_ = 100.0f;
    int width_ = 0, height_ = 0;
    std::vector<float> values_[2], mins_[2], maxes_[2];
    float lineScale_;
    juce::Colour background_{0x00000000};
    std::vector<uint8_t> fadeRows_;   // the lit area before the fade, reused
    bool painted_ = false;            // a whole repaint followed the first frame
    std::vector<juce::uint32> litBefore_;   // the lit area's pixels before a tick, reused
    ui::RestingTimer beat_{*this, kTickMilliseconds, [this] {
                               return Tick(juce::Time::getMillisecondCounterHiRes() * 0.001) ? ui::RestingTimer::Look::kMoved
                                                                                              : ui::RestingTimer::Look::kStill;
                           }};   // last: it goes first
};

}  // namespace kiv
