// Sample and hold with a track-and-hold output from one gate (and a manual button), sampling an
// internal uniform noise source while its signal input is unpatched. Computes one sample per
// block when neither output nor the gate runs at audio rate. Audio thread only; nothing here
// allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class SampleAndTrackAndHold : public ModuleBase {
public:
    /// Seeds the noise with one word of the platform's random source (fixable in tests).
    explicit SampleAndTrackAndHold(float sampleRate);
    void OnSampleRateChanged() override {}
    /// One engine block of n samples (at most 256).
    void Process(size_t n);

    /// Signal to sample; the noise source while unpatched.
    HybridInputBuffer inSignal;
    /// Gate: samples on a rise through 2 V once it fell below 1.9 V.
    HybridInputBuffer inGate;
    /// Manual button, a second gate.
    InputVar inManualGate{this, 0.0f};
    /// Sample-and-hold output.
    OutputBuffer outSHSignal;
    /// Track-and-hold output.
    OutputBuffer outTHSignal;
    /// Lit while the gate is high.
    OutputLed outGateLed;

private:
    float held_ = 0.0f;
    float tracked_ = 0.0f;
    bool armed_ = true;
    std::mt19937 noise_;
};

}  // namespace qc4
