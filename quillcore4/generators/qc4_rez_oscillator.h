// Two-output oscillator: a phase-distortion wave (a raised cosine whose phase runs through a
// two-segment bend) and a "rez" wave, a second raised cosine at its own frequency, hard-synced
// to the first, self-modulated and windowed by it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class RezOscillator : public ModuleBase {
public:
    explicit RezOscillator(float sampleRate) : ModuleBase(sampleRate) {}

    void OnSampleRateChanged() override {}
    /// Audio thread (or the panel's own preview copy): n samples (n <= 256) of both outputs.
    void Process(size_t n);

    /// Lowest and highest rez pitch, volts: 20 Hz and 20 kHz.
    static constexpr float kRezPitchLow = -3.7094316f;
    static constexpr float kRezPitchHigh = 6.2563524f;

    InputVar inFrequency{this, 0.0f};
    InputVar inModularPitch{this, 0.0f};
    InputVar inFrequencyFine{this, 0.0f};
    InputVar inFrequencyHertz{this, 0.0f};
    InputVar inPhaseDistortion{this, 10.0f};
    InputVar inRezFrequency{this, 1.0f};
    InputVar inRezFM{this, 0.0f};
    InputVar inRezKeyFollow{this, 0.0f};
    OutputBuffer outPhaseDistortion;
    OutputBuffer outRez;

private:
    float phase_ = 0.0f;
    uint8_t phaseReset_ = 0;
    float rezPhase_ = 0.0f;
    float lastRez_ = 0.0f;
};

}  // namespace qc4
