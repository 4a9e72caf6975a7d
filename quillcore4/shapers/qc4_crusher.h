// Two-channel sample-rate and bit-depth reducer: holds each input for a number of samples,
// quantizes it to 1..15 bits around a bias (or not at all), optionally removes DC at 0.25 Hz and
// mixes the result with the dry signal. Clip LEDs show a signal beyond the quantizer's window.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace crusher {

/// Bits of a bitcrush value: 1..15, or 16 for no quantization.
int BitCount(float bitcrush);
/// Downsampling rates from this many hertz up never hold.
constexpr float kFullRate = 44000.0f;

}  // namespace crusher

template <size_t C>
class Crusher : public ModuleBase {
    static_assert(C == 2, "the crusher is a two-channel processor");

public:
    explicit Crusher(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    /// The next sample of each channel is taken at once.
    void ClearState() override {
        for (float& h : holdCounter_) h = 0.0f;
    }

    /// Audio thread: one block of n samples.
    void Process(size_t n);

    InputVar inDownsamplingRate{this, 7.397131f};   ///< octaves above middle C: 44100 Hz
    InputVar inCrushBias{this, 0.0f};
    InputVar inBitcrush{this, 10.0f};
    OutputLed outInputClipLed[C];
    OutputLed outUnifiedInputClipLed;
    InputVar inACCoupling{this, 10.0f};
    OutputLed outACCouplingLed;
    InputVar inMix{this, 10.0f};
    InputVar inInputGain{this, 5.0f};
    InputVar inOutputGain{this, 5.0f};
    InputBuffer inAudio[C];
    OutputBuffer outAudio[C];

private:
    float c_ = 0.0f;
    float d_ = 0.0f;
    float x1_[C] = {};
    float y1_[C] = {};
    float held_[C] = {};
    float holdCounter_[C] = {};
};

extern template class Crusher<2>;

}  // namespace qc4
