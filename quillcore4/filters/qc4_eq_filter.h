// One equaliser band per channel: low shelf, high shelf or peaking, from a trapezoidal
// state-variable filter whose outputs are weighted by roots of the gain, with linear audio-rate
// cutoff modulation, an output gain and one LED per filter type.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace eqfilter {

/// Filter types, as the type input selects them.
enum FilterType : int { kLowShelf = 0, kHighShelf = 1, kPeaking = 2 };

/// Cutoff in hertz that a modulation m' (0.2 x the FM sample) moves the stored cutoff fL to:
/// linear in hertz, by fL below 11 kHz and by what is left to 22 kHz above, never reaching half
/// the sample rate.
float ModulatedCutoff(float fL, float modulation, float sampleRate);

}  // namespace eqfilter

template <size_t C>
class EqFilter : public ModuleBase {
public:
    explicit EqFilter(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}

    /// One engine block of n samples (at most kMaxBlockSize).
    void Process(size_t n);

    /// Integrator states of one channel.
    struct Channel {
        float sL = 0.0f;  ///< low-pass integrator
        float sB = 0.0f;  ///< band-pass integrator
    };
    /// Square and fourth roots of the linear gain A.
    struct GainRoots {
        float sqrtA = 1.0f;    ///< A^(1/2)
        float fourthA = 1.0f;  ///< A^(1/4)
    };

    InputVar cutoff{this, 1.0f};       ///< pitch volts of the corner or centre frequency
    InputVar q{this, -0.5f};           ///< log2 of Q
    InputVar gain{this, 0.0f};         ///< log2 of the band's gain A
    InputVar outputGain{this, 0.0f};   ///< log2 of the output gain
    InputVar filterType{this, 2.0f};   ///< FilterType
    OutputLed lowShelfLed;             ///< lit while the low shelf is selected
    OutputLed highShelfLed;            ///< lit while the high shelf is selected
    OutputLed peakingLed;              ///< lit while the peaking filter is selected
    InputBuffer fm;                    ///< linear cutoff modulation, both channels
    InputBuffer in[C];                 ///< signal per channel
    OutputBuffer out[C];               ///< result per channel
    Channel channels[C];

    float g = 0.5f;                  ///< 2 tan(pi fL / fs) of the unmodulated cutoff
    float r = 1.4142135f;            ///< damping 1 / Q
    GainRoots roots;                 ///< gain roots of the sample being processed
    float coefficientRate = 44100.0f;   ///< sample rate g was computed for
    float limitedCutoff = 1000.0f;      ///< fL, hertz, g was computed for
    GainRoots endRoots;              ///< gain roots reached at the end of the last block

private:
    template <int kType>
    void Run(Channel& ch, const float* x, size_t xStride, const float* gs, float* y, size_t n, GainRoots start,
             GainRoots step, float o, float oStep);

    float modulatedG_[kMaxBlockSize];   // per-sample coefficient of the block, shared by the channels
};

extern template class EqFilter<2>;

}  // namespace qc4
