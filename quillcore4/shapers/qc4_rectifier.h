// Two-channel rectifier: full-wave and half-wave rectification of the biased input, each in a
// positive and a negative version, optionally at four times the sample rate and DC-blocked.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_shaper_oversampling.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace rectifier {

/// The four outputs of a channel, in the order of their arrays.
enum Kind : size_t { kFullWavePositive = 0, kHalfWavePositive = 1, kFullWaveNegative = 2, kHalfWaveNegative = 3,
                     kKinds = 4 };

}  // namespace rectifier

template <size_t C>
class Rectifier : public ModuleBase {
    static_assert(C == 2, "the rectifier is a two-channel shaper");

public:
    explicit Rectifier(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    /// Clears the oversampler histories; the DC blockers are set afresh by the next block.
    void ClearState() override {
        for (Oversampler4x& o : oversamplers_) o.Clear();
    }

    /// Audio thread: one block of n samples.
    void Process(size_t n);

    InputVar inBias{this, 0.0f};
    InputVar inHighQuality{this, 10.0f};
    OutputLed outHighQualityLed;
    InputVar inACCoupling{this, 0.0f};
    InputBuffer inAudio[C];
    OutputBuffer outFullWavePos[C];
    OutputBuffer outHalfWavePos[C];
    OutputBuffer outFullWaveNeg[C];
    OutputBuffer outHalfWaveNeg[C];
    InputVar inOutputGain{this, 5.0f};

    /// The output block of one kind and channel.
    OutputBuffer& Output(size_t kind, size_t channel);

private:
    // [0] interpolates the input; [1 + kind] decimates that kind.
    Oversampler4x oversamplers_[1 + rectifier::kKinds];
    DCBlocker dcBlockers_[rectifier::kKinds];
};

extern template class Rectifier<2>;

}  // namespace qc4
