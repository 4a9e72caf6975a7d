// Module classes of "Oscilloscope" (two channels, external trigger, per-channel scale, offset and
// coupling, a stepped time base down to XY mode) and "MicroScope" (one small channel, the mean of
// its stereo pair when it taps the output). Both feed a capture engine shared with their panels;
// with nothing cabled they show the synth's final output.
//
// Audio thread: Process. Message thread: the panel sets the Oscilloscope's panel-visible flag and
// reads the engine (see kiv::OscilloscopeDSP for the hand-over).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "modules/visualizers/auto_connect_to_output.h"
#include "quillcore4/visualizers/qc4_oscilloscope.h"
#include "quillcore4/visualizers/qc4_oscilloscope_dsp.h"

namespace QuorvelanderModules {

/// A knob's value limited to 0..1 (or another range) and rounded, halves away from zero.
int RoundedSwitch(float value, float low, float high);

class Oscilloscope : public Quorvelander::AutoConnectToOutputModule<qc4::Oscilloscope> {
public:
    /// Offset steps, volts (3.57, not 3.75).
    static const std::vector<float>& OffsetValues();
    /// Volts per division, 28 steps.
    static const std::vector<float>& VoltsPerDivision();
    /// log2 of seconds per division, 47 steps from 5 s down to 10 µs (XY mode).
    static const std::vector<float>& TimeBases();

    explicit Oscilloscope(Quorvelander::SynthState* state);
    /// Time base, trigger, the two signals, scales, offsets and couplings.
    void FillIO() override;
    /// Taps when uncabled; feeds the engine while the panel page is visible.
    void Process(size_t n) override;
    /// The engine follows the rate; the DSP object keeps its own.
    void SetSampleRate(float rate) override;

    /// The capture engine shared with the panel.
    const std::shared_ptr<kiv::OscilloscopeDSP>& GetEngine() const { return engine_; }
    /// The DSP object's buffers and the capture engine, with its shared count.
    static size_t HeapBytesAt(float sampleRate) {
        return AutoConnectToOutputModule::HeapBytesAt(sampleRate) + sizeof(kiv::OscilloscopeDSP) + 64;
    }
    /// Message thread: whether the panel page is the visible one.
    void SetPanelVisible(bool visible) { panelVisible_.store(visible, std::memory_order_relaxed); }
    /// Whether the module feeds its engine.
    bool IsPanelVisible() const { return panelVisible_.load(std::memory_order_relaxed); }

private:
    qc4::InputVar offset1_{&dsp_, 0.0f};
    qc4::InputVar offset2_{&dsp_, 0.0f};
    std::atomic<bool> panelVisible_{false};
    std::shared_ptr<kiv::OscilloscopeDSP> engine_;
};

class MicroScope : public Quorvelander::AutoConnectToOutputModule<qc4::Oscilloscope> {
public:
    /// Vertical scales (the repeated values hold over several knob positions).
    static const std::vector<float>& ScaleValues();
    /// log2 of 20 s and of 0.4 ms per division: the knob's two ends (up shortens the time base).
    static constexpr float kSlowestTimeBase = 4.321928f;
    /// See kSlowestTimeBase.
    static constexpr float kFastestTimeBase = -11.287712f;
    /// Per-division sweeps of this many seconds and more roll.
    static constexpr float kRollThreshold = 0.501f;

    explicit MicroScope(Quorvelander::SynthState* state);
    /// Time base, scales, trigger level and slope, external trigger, the two signals.
    void FillIO() override;
    /// Taps when uncabled and shows the mean of left and right; always feeds the engine.
    void Process(size_t n) override;
    /// The engine follows the rate.
    void SetSampleRate(float rate) override;

    /// The capture engine shared with the panel.
    const std::shared_ptr<kiv::OscilloscopeDSP>& GetEngine() const { return engine_; }
    /// The DSP object's buffers and the capture engine, with its shared count.
    static size_t HeapBytesAt(float sampleRate) {
        return AutoConnectToOutputModule::HeapBytesAt(sampleRate) + sizeof(kiv::OscilloscopeDSP) + 64;
    }

private:
    std::shared_ptr<kiv::OscilloscopeDSP> engine_;
    float mono_[qc4::kMaxBlockSize] = {};
};

}  // namespace QuorvelanderModules
