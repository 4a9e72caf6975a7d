// Triggered pulse generator with a filter: each trigger starts a rectangular pulse of adjustable
// length and height, output directly and through a state-variable filter as low-, band- and
// high-pass with an output gain and a soft clipper. LEDs show triggers and clipping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class Pulse : public ModuleBase {
public:
    explicit Pulse(float sampleRate);

    void OnSampleRateChanged() override {}
    void ClearState() override {}
    /// Audio thread: n samples (n <= 256) of the four outputs and the two LEDs.
    void Process(size_t n);

    /// Soft clipper: linear within +-20 V, tending to +-40 V beyond, slope 1 at the joins.
    static float Clip(float y);
    /// Samples of the running pulse still to come.
    uint64_t RemainingSamples() const { return remaining_; }
    /// Height of the running (or last) pulse.
    float Height() const { return height_; }

    InputVar inPulseLength{this, -12.245068f};
    InputVar inAmplitude{this, 10.0f};
    InputVar inDynamics{this, 0.0f};
    InputVar inVelocity{this, 0.0f};
    InputVar inCutoff{this, 1.9344244f};
    InputVar inFilterGain{this, 0.0f};
    InputVar inTrig{this, 0.0f};
    InputVar inManualTrig{this, 0.0f};
    OutputLed outTrigLed;
    OutputLed outClipLed;
    OutputBuffer outHP;
    OutputBuffer outBP;
    OutputBuffer outLP;
    OutputBuffer outPulse;

    static constexpr float kMaxGainOctaves = 9.965784f;   // gain 1000

private:
    void SetCoefficients(float cutoff);

    uint64_t remaining_ = 0;
    float height_ = 0.0f;
    float g_ = 0.0f;
    float k_ = 1.4142135f;
    float gk_ = 0.0f;
    float a_ = 0.0f;
    float s1_ = 0.0f;
    float s2_ = 0.0f;
};

}  // namespace qc4
