// Compact zero-delay-feedback filters of one response each (low-pass, high-pass, band-pass,
// notch, all-pass) with 6, 12 or 24 dB per octave, exponential cutoff and Q, linear audio-rate
// FM whose depth follows the cutoff, an output trim and clipping at +-50.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace microfilter {

enum Response : int { kLowPass = 0, kHighPass = 1, kBandPass = 2, kNotch = 3, kAllPass = 4 };

// Highest modulated frequency: 22 kHz, kept a valid tangent argument at low rates.
float FmCeiling(float sampleRate);

}  // namespace microfilter

template <size_t C, int M>
class MicroFilter : public ModuleBase {
public:
    static constexpr bool kHasOnePole = M == microfilter::kLowPass || M == microfilter::kHighPass ||
                                        M == microfilter::kAllPass;

    explicit MicroFilter(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}

    void Process(size_t n);

    struct Channel {
        float sa = 0.0f, sb = 0.0f, ta = 0.0f, tb = 0.0f;
        void Clear() { sa = sb = ta = tb = 0.0f; }
    };

    InputVar cutoff{this, 1.0f};
    InputVar q{this, 0.0f};
    InputVar trim{this, 0.0f};
    InputVar slope{this, 1.0f};
    OutputLed slope6Led;
    OutputLed slope12Led;
    OutputLed slope24Led;
    OutputLed clipLed;
    InputBuffer fm;
    InputBuffer in[C];
    OutputBuffer out[C];
    Channel channels[C];

    // Block coefficients; the first block replaces them.
    float fs = 44100.0f;
    float fc = 1000.0f;
    float G = 0.5f;
    float k = 1.4142135f;

private:
    template <int kSlope>
    bool Run(Channel& ch, const float* x, size_t xStride, const float* f, size_t fStride, float* y, size_t n,
             float trim0, float trimStep);
};

extern template class MicroFilter<2, microfilter::kLowPass>;
extern template class MicroFilter<2, microfilter::kHighPass>;
extern template class MicroFilter<2, microfilter::kBandPass>;
extern template class MicroFilter<2, microfilter::kNotch>;
extern template class MicroFilter<2, microfilter::kAllPass>;

}  // namespace qc4
