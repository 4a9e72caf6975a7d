// One-output oscillator whose single waveshape control morphs from a sawtooth through mixtures of
// sawtooth and a narrowing pulse to a square, with a built-in sub FM by two sines at one half and
// three quarters of its frequency, and a reset input that restarts all three phases. The pulse
// and sawtooth are band-limited by the Classic VCO's generators (polyBLEP, one sample late).
#pragma once

#include <cstddef>

#include "quillcore4/generators/qc4_classic_vco.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class CompactOscillator : public ModuleBase {
public:
    explicit CompactOscillator(float sampleRate) : ModuleBase(sampleRate) {}

    void OnSampleRateChanged() override {}
    /// Audio thread: n samples (n <= 256) of outAudio.
    void Process(size_t n);

    /// Folds a knob value times 0.1 into [0, 1] by reflection at both ends.
    static float Fold(float knob);
    /// Weight of the sawtooth in the mix for a folded waveshape s (1 at 0, 0 at 1).
    static float SawWeight(float s) { return (1.0f - s) * (2.0f - s) * 0.5f; }
    /// Pulse width for a folded waveshape s at frequency f.
    static float PulseWidth(float s, float f);

    /// Sub-FM weights reached at the end of the last block: half and three-quarter sines.
    double WeightHalf() const { return weightHalf_; }
    double WeightThreeQuarter() const { return weightThreeQuarter_; }

    InputVar inFrequency{this, 0.0f};
    InputVar inWaveshape{this, 0.0f};
    InputVar inSubFM{this, 0.0f};
    InputVar inReset{this, 0.0f};
    InputVar inModularPitch{this, 0.0f};
    InputVar inFrequencyFine{this, 0.0f};
    InputVar inFrequencyHertz{this, 0.0f};
    OutputBuffer outAudio;

private:
    double phase_ = 0.0;
    double halfPhase_ = 0.0;
    double threeQuarterPhase_ = 0.0;
    double weightHalf_ = 0.0;
    double weightThreeQuarter_ = 0.0;
    ClassicOscillator::Generator pulse_;
    ClassicOscillator::Generator saw_;
};

}  // namespace qc4
