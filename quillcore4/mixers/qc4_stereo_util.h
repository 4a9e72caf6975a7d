// Stereo processor for one left/right pair: swap, mono below a crossover, width above it,
// balance, output trim, and a six-LED level ladder per output.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace stereoutil {

constexpr size_t kLadderLeds = 6;
/// Thresholds of a ladder in volts RMS: -20, -12, -6, 0, +6, +12 dB around 2.5 V.
extern const float kLadderThresholds[kLadderLeds];

/// Two-pole state-variable section with per-lane integrator states.
struct Section {
    float g = 0.0f;
    float lp[2] = {};
    float bp[2] = {};
    void Clear() {
        lp[0] = lp[1] = bp[0] = bp[1] = 0.0f;
    }
};

/// Running mean square of an output, in units of the reference level.
struct LevelMeter {
    float reference = 25.0f;
    float limit = 75.0f;
    float coefficient = 0.0f;
    float meanSquare = 0.0f;
    /// RMS of the output in volts.
    float Level() const;
};

}  // namespace stereoutil

class StereoUtil : public ModuleBase {
public:
    explicit StereoUtil(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}

    /// Audio thread: one block of n samples.
    void Process(size_t n);

    InputVar inStereoWidth{this, 2.5f};
    InputVar inSwap{this, 0.0f};
    InputVar inBassMono{this, -8.03136f};   ///< octaves above middle C: 1 Hz
    InputVar inBalance{this, 0.0f};
    InputVar inOutputTrim{this, 0.0f};       ///< log2 of the gain
    OutputLed outSwapLed;
    OutputLed outLevelLeftLed[stereoutil::kLadderLeds];
    OutputLed outLevelRightLed[stereoutil::kLadderLeds];
    InputBuffer inAudio[2];
    OutputBuffer outAudio[2];

    /// Views for tests.
    const stereoutil::LevelMeter& Meter(size_t lane) const { return meters_[lane]; }
    float CrossoverCoefficient() const { return split_.g; }

private:
    stereoutil::Section split_;
    stereoutil::Section low_;
    stereoutil::Section high_;
    stereoutil::LevelMeter meters_[2];
};

}  // namespace qc4
