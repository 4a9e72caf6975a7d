// Splits each channel into low, mid and high bands with two Linkwitz-Riley crossovers whose
// bands add up to the input with a flat magnitude: the low band also passes the second
// crossover's all-pass, so all three stay in phase.
#pragma once

#include <cstddef>

#include "quillcore4/filters/qc4_linkwitz_riley.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

template <size_t C>
class ThreeBandSplitter : public ModuleBase {
public:
    explicit ThreeBandSplitter(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}

    /// One engine block of n samples (at most kMaxBlockSize).
    void Process(size_t n);

    /// Crossover frequency in hertz for a knob value: at most 0.499 fs, 2 Hz at or below 20.01 Hz.
    static float CrossoverHertz(float pitchVolts, float sampleRate);

    InputVar lowMid{this, -0.06557556f};    ///< low/mid crossover, pitch volts (250 Hz)
    InputVar midHigh{this, 3.9344244f};     ///< mid/high crossover, pitch volts (4000 Hz)
    InputBuffer in[C];                      ///< signal per channel
    OutputBuffer low[C];                    ///< low band per channel
    OutputBuffer mid[C];                    ///< mid band per channel
    OutputBuffer high[C];                   ///< high band per channel

    AnalogComputerLinkwitzRiley4<C> crossover1;   ///< at the low/mid frequency: low band and the rest
    AnalogComputerLinkwitzRiley4<C> crossover2;   ///< at the mid/high frequency: mid and high bands
    AnalogComputerLinkwitzRiley4<C> lowAllPass;   ///< at the mid/high frequency: low band re-phased
};

extern template class ThreeBandSplitter<2>;

}  // namespace qc4
