// Running RMS level of one or two audio inputs, as a CV scaled by a gain, with a row of LEDs
// 6 dB apart.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_two_input_feed.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

/// One-pole mean square of its signal, given as the root once per block.
class RMS : public ModuleBase {
public:
    explicit RMS(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}

    /// Audio thread: one block of n samples.
    void Process(size_t n);

    InputVar responseTime{this, -2.321928f};   ///< 2^x s: 0.2 s
    InputBuffer signal;
    OutputVar value;

    const float numerator = 1.0f;
    float cachedRate = 44100.0f;
    float tau = 0.0f;
    float meanSquare = 0.0f;
    float oneMinusK = 1.0f;
    float k = 0.0f;

private:
    void SetTime(float t);
};

template <size_t Leds>
class FullFeaturedRMS : public ModuleBase {
    static_assert(Leds == 10, "the meter has ten LEDs");

public:
    /// LED thresholds in volts RMS: 2.5 V x 10^(0.3 (i - 8)) for LED i = 1..10.
    static const float kThresholds[Leds];

    explicit FullFeaturedRMS(float sampleRate) : ModuleBase(sampleRate), rms(this) {}
    void OnSampleRateChanged() override {}

    /// Audio thread: one block of n samples.
    void Process(size_t n);

    SubModule<RMS> rms;
    InputVar inGain{this, 0.0f};   ///< log2 of the output factor
    InputBuffer inSignal[2];
    OutputLed outDecibelsLed[Leds];
    TwoInputFeed feed;   ///< what the meter measures
};

extern template class FullFeaturedRMS<10>;

}  // namespace qc4
