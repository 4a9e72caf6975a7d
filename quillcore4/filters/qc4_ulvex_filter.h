// The two-channel modal filter: a low-pass fundamental at the cutoff plus sixteen band-pass
// resonances at the mode ratios of one of six bodies (or a morph of two), each with a soft
// limiter in its loop, amplitudes normalised to a fixed sum.
#pragma once

#include <array>
#include <cstddef>

#include "quillcore4/filters/qc4_modal_bodies.h"
#include "quillcore4/filters/qc4_precalc_multi_mode.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

/// Mode record and tables of the filter's bank.
struct UlvexFilterData : modal::TableAccess<modal::kFilterColumns, &modal::FilterTables> {
    /// One resonance: coefficients and states, and its soft limiter's constants (never changed).
    struct Mode : modal::ModeState {
        float upperA = 25.0f;           ///< above the upper threshold b -> upperA / (upperB - b) + upperC
        float upperB = 0.0f;            ///< see upperA
        float upperC = 10.0f;           ///< see upperA
        float lowerA = 25.0f;           ///< below the lower threshold b -> lowerA / (lowerB - b) + lowerC
        float lowerB = 0.0f;            ///< see lowerA
        float lowerC = -10.0f;          ///< see lowerA
        float upperThreshold = 5.0f;    ///< where the upper bend starts
        float lowerThreshold = -5.0f;   ///< where the lower bend starts
    };
};

/// One channel: 17 modes, low-pass fundamental, amplitudes summing to 4.553719; the morph out
/// of the string (body 3) lingers near it (weight = fraction squared).
class UlvexFilter : public PrecalcMultiMode<UlvexFilterData, 17, true> {
public:
    /// Sum of the 17 amplitudes.
    static constexpr float kNormalizeTarget = 4.553719f;

    /// One channel with the filter's fixed settings.
    explicit UlvexFilter(float sampleRate);
    float ObjectWeight(int lower, int upper, float fraction) override;
};

/// C channels of T side by side, all driven from one set of inputs.
template <class T, size_t C>
class MultiChannelPrecalcMultiMode : public ModuleBase {
public:
    explicit MultiChannelPrecalcMultiMode(float sampleRate);
    void OnSampleRateChanged() override {}
    void ClearState() override {}

    /// Copies the ten inputs into every channel, then runs the channels; a lone first input
    /// feeds both outputs.
    void Process(size_t n);

    std::array<SubModule<T>, C> channels;   ///< the banks
    InputVar inPitch;           ///< octaves above middle C
    InputVar inResonance;       ///< base quality exponent
    InputVar inPosition;        ///< strike position
    InputVar inDamping;         ///< damping exponent
    InputVar inTilt;            ///< tilt
    InputVar inObject;          ///< body
    InputVar inModeCount;       ///< mode count
    InputVar inModularPitch;    ///< octaves added
    InputVar inInputGain;       ///< log2 input gain
    InputVar inOutputGain;      ///< log2 output gain
};

/// The filter module's DSP.
using StereoUlvexFilter = MultiChannelPrecalcMultiMode<UlvexFilter, 2>;

extern template class MultiChannelPrecalcMultiMode<UlvexFilter, 2>;

}  // namespace qc4
