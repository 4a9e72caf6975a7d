// Slew limiter: a linear slew (constant rate towards the input) and an exponential slew (one-pole
// low-pass) from one input, with rise/fall asymmetry, a /100 switch and a reset. Computes one
// step per block for each output that nothing reads as audio while its input is a CV.
// Audio thread only; nothing here allocates.
#pragma once

#include <cstddef>

#include "quillcore4/cvutil/qc4_polyphonic_portamento_helper.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class SlewLimiter : public ModuleBase, public PolyphonicPortamentoHelper {
public:
    explicit SlewLimiter(float sampleRate);
    void OnSampleRateChanged() override {}
    /// Zeroes the exponential slew's value; the next block after a reset sets both again.
    void ClearState() override { expValue_ = 0.0f; }
    /// One engine block of n samples (at most 256).
    void Process(size_t n);

    /// Signal to slew (audio, or one CV value per block).
    HybridInputBuffer inSignal;
    /// Reset: both outputs jump to the input on a rise through 2 V.
    HybridInputBuffer inReset;
    /// Time for 10 V (linear) or to settle within 1 % (exponential), log2 of seconds.
    InputVar inRate{this, -4.0f};
    /// -5 makes the rise instant, +5 the fall.
    InputVar inUpDown{this, 0.0f};
    /// Switch: a hundred times faster.
    InputVar inDiv100{this, 0.0f};
    /// Lit while the /100 switch is on.
    OutputLed outDiv100Led;
    /// Flashes on a reset.
    OutputLed outResetLed;
    /// Linear slew.
    OutputBuffer outLin;
    /// Exponential slew.
    OutputBuffer outExp;

    /// Exponential coefficient b of the last step (a = 1 - b).
    float ExpB() const { return b_; }

private:
    float linValue_ = 0.0f;
    float b_ = 0.0f;
    float a_ = 1.0f;
    float expValue_ = 0.0f;
    float lastReset_ = 0.0f;
};

}  // namespace qc4
