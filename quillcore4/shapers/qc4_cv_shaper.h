// One-channel shaper for audio or CV: six curves (soft saturation, hard clip, fold, sine, half
// wrap, wrap) in a bipolar window of -5..5 V or a unipolar one of 0..10 V, with an amount whose
// range depends on the curve, input and output gains and two level LEDs.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace cvshaper {

/// Curve numbers of the "inEffect" selector.
enum Curve : int {
    kSoftSaturation = 0,
    kHardClip = 1,
    kFold = 2,
    kSine = 3,
    kHalfWrap = 4,
    kWrap = 5,
    kCurveCount = 6,
};

/// Window of the "inMode" selector.
enum Mode : int { kBipolar = 0, kUnipolar = 1, kModeCount = 2 };

// Closed forms of the reflecting and wrapping curves. Inside the window the value is returned
// untouched; outside it the result is what repeated reflection or subtraction would reach, but
// in constant time, so an infinite or huge drive cannot hang the audio thread. A drive that is
// not a finite number gives 0.
/// Reflects at -5 and 5.
float FoldBipolar(float v);
/// Reflects at 0 and 10.
float FoldUnipolar(float v);
/// Below -5 adds 5 until inside, above 5 subtracts 5 until inside.
float HalfWrapBipolar(float v);
/// Above 10 subtracts 5 until inside (v >= 0).
float HalfWrapUnipolar(float v);
/// Above 5 subtracts 10 until inside, below -5 adds 10.
float WrapBipolar(float v);
/// Above 10 subtracts 10 until inside (v >= 0).
float WrapUnipolar(float v);

}  // namespace cvshaper

class CVShaper : public ModuleBase {
public:
    /// {minimum, maximum} of the amount's drive factor for one curve.
    struct AmountRange {
        float minimum;
        float maximum;
    };

    /// Drive ranges per window and curve; fixed at construction, read by the panel too.
    struct AmountRangeMatrix {
        AmountRange entries[cvshaper::kModeCount][cvshaper::kCurveCount];
        /// Entry of a valid mode and curve, else a line on stderr and the entry of mode 0, curve 0.
        /// Message thread only: it may print.
        AmountRange Get(int mode, int curve) const;
        /// Entry of a mode and curve known to be valid; never prints (audio thread).
        const AmountRange& Entry(int mode, int curve) const { return entries[mode][curve]; }
    };

    explicit CVShaper(float sampleRate);
    void OnSampleRateChanged() override {}

    /// Audio thread: one block of n samples.
    void Process(size_t n);

    InputVar effect{this, 0.0f};        ///< curve number
    InputVar amount{this, 0.0f};        ///< drive within the curve's range, 0..10
    InputVar inputGain{this, 5.0f};     ///< 5 = unity
    InputVar outputGain{this, 5.0f};    ///< 5 = unity
    InputVar mode{this, 0.0f};          ///< 0 bipolar, 1 unipolar
    OutputLed inputLevelLed;
    OutputLed outputLevelLed;
    HybridInputBuffer signal;
    OutputBuffer output;

    const AmountRangeMatrix amountRanges;

    /// One sample through curve e of window u with drive g, output factor d and sine speed w.
    static float Shape(float x, int u, int e, float g, float d, float outputGainKnob, float w);
};

}  // namespace qc4
