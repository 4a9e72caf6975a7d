// The output distortion's curves: three waveshaping curves on patch-scale samples (asymmetric,
// soft knee, hard knee), one sample or four and eight lanes at a time with the same bits, and the
// block forms the saturator calls (shape in place, shape between two steps of the caller's, tell
// whether a block would clip). The distortion's DSP is the stereo saturator over these curves.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float8.h"
#include "quillcore4/blocks/qc4_saturator.h"

namespace qc4 {

/// Curves on patch-scale samples x, shaped as 25 f(x / 25). Where a curve is the straight line
/// the sample passes untouched, so its knees are exact.
struct DistortionSaturationCurves {
    /// Asymmetric: a parabola up to +0.5, an eighth-power knee down to -0.875.
    static float Asymmetric(float x) {
        const float t = x / 25.0f;
        float f;
        if (t < -1.0f) {
            f = -0.875f;
        } else if (t > 1.0f) {
            f = 0.5f;
        } else if (t > 0.0f) {
            // Below 2^-26 the square cannot change t; skipping it keeps tiny inputs from
            // producing denormal squares.
            f = t < 1.4901161e-08f ? t : t - 0.5f * t * t;
        } else if (t <= 0.0f) {
            // Likewise the eighth power cannot change t above -1/16.
            if (t > -0.0625f) {
                f = t;
            } else {
                const float t2 = t * t;
                const float t4 = t2 * t2;
                f = t + 0.125f * (t4 * t4);
            }
        } else {
            return x;   // NaN
        }
        return 25.0f * f;
    }

    /// Soft knee at +-0.15 towards +-1.
    static float SoftKnee(float x) {
        const float t = x / 25.0f;
        if (t > 0.15f) {
            const float c = x * 0.015686274f + 0.9411765f;
            return 25.0f * (1.0f - 0.85f / (c * c * c));
        }
        if (t < -0.15f) {
            const float c = x * 0.015686274f - 0.9411765f;
            return 25.0f * (-1.0f - 0.85f / (c * c * c));
        }
        return x;
    }

    /// Hard knee at +-0.8, asymmetric: towards +0.96 and -1.03.
    static float HardKnee(float x) {
        const float t = x / 25.0f;
        if (t > 0.8f) {
            const float c = x * 0.05000001f - 0.00000023841858f;
            const float c2 = c * c;
            return 25.0f * (0.96f - 0.15999997f / (c2 * c2 * c));
        }
        if (t < -0.8f) return 25.0f * (-1.03f - 0.22999996f / (x * 0.17391308f + 2.4782617f));
        return x;
    }

    /// Asymmetric, four samples at a time.
    // The curves four samples at a time. Each lane gets the bits the scalar curve gives it: the
    // same operations in the same order, every branch worked out and the taken one kept. A lane
    // that does not take a branch feeds it a stand-in from the branch's own span, so that no lane
    // computes denormal or infinite numbers the scalar curve would not.
    // The branches' inputs are held to their spans, so that a lane past a span's far end meets
    // the end, where the parabola gives +0.5 and the eighth power -0.875 exactly: the values the
    // curve takes beyond them.
    static qc4::Float4 Asymmetric4(qc4::Float4 x) {
        using namespace qc4;
        const Float4 t = x / Splat4(25.0f);
        const Mask4 square = t >= Splat4(1.4901161e-08f);
        const Mask4 power = t <= Splat4(-0.0625f);
        // NaN lanes take the lower ends (Max4 gives its second operand for NaN).
        const Float4 tp = Min4(Max4(t, Splat4(1.4901161e-08f)), Splat4(1.0f));
        const Float4 fp = tp - Splat4(0.5f) * tp * tp;
        const Float4 tn = Min4(Max4(t, Splat4(-1.0f)), Splat4(-0.0625f));
        const Float4 t2 = tn * tn;
        const Float4 t4 = t2 * t2;
        const Float4 fn = tn + Splat4(0.125f) * (t4 * t4);
        const Float4 y = Splat4(25.0f) * Select4(square, fp, Select4(power, fn, t));
        const Mask4 nan = t != t;
        return Any4(nan) ? Select4(nan, x, y) : y;
    }

    /// SoftKnee, four samples at a time.
    static qc4::Float4 SoftKnee4(qc4::Float4 x) {
        using qc4::Float4;
        using qc4::Splat4;
        return Knees4(
            x, 0.15f, -0.15f,
            [](Float4 v) {
                const Float4 c = v * Splat4(0.015686274f) + Splat4(0.9411765f);
                return Splat4(25.0f) * (Splat4(1.0f) - Splat4(0.85f) / (c * c * c));
            },
            [](Float4 v) {
                const Float4 c = v * Splat4(0.015686274f) - Splat4(0.9411765f);
                return Splat4(25.0f) * (Splat4(-1.0f) - Splat4(0.85f) / (c * c * c));
            });
    }

    /// HardKnee, four samples at a time.
    static qc4::Float4 HardKnee4(qc4::Float4 x) {
        using qc4::Float4;
        using qc4::Splat4;
        return Knees4(
            x, 0.8f, -0.8f,
            [](Float4 v) {
                const Float4 c = v * Splat4(0.05000001f) - Splat4(0.00000023841858f);
                const Float4 c2 = c * c;
                return Splat4(25.0f) * (Splat4(0.96f) - Splat4(0.15999997f) / (c2 * c2 * c));
            },
            [](Float4 v) {
                return Splat4(25.0f) *
                       (Splat4(-1.03f) - Splat4(0.22999996f) / (v * Splat4(0.17391308f) + Splat4(2.4782617f)));
            });
    }

#if QC4_HAVE_WIDE_LANES
    // The four-lane curves eight lanes at a time: lane for lane the same operations, stand-ins
    // and NaN handling (Min8 and Max8 give the second operand as Min4 and Max4 do).
    /// Asymmetric, eight samples at a time.
    QC4_WIDE_INLINE static qc4::Float8 Asymmetric8(qc4::Float8 x) {
        using namespace qc4;
        const Float8 t = x / Splat8(25.0f);
        const Mask8 square = t >= Splat8(1.4901161e-08f);
        const Mask8 power = t <= Splat8(-0.0625f);
        const Float8 tp = Min8(Max8(t, Splat8(1.4901161e-08f)), Splat8(1.0f));
        const Float8 fp = tp - Splat8(0.5f) * tp * tp;
        const Float8 tn = Min8(Max8(t, Splat8(-1.0f)), Splat8(-0.0625f));
        const Float8 t2 = tn * tn;
        const Float8 t4 = t2 * t2;
        const Float8 fn = tn + Splat8(0.125f) * (t4 * t4);
        const Float8 y = Splat8(25.0f) * Select8(square, fp, Select8(power, fn, t));
        // One blend costs less here than the four-lane form's test and branch; the bits are the same.
        return Select8(t != t, x, y);
    }

    /// SoftKnee above its upper knee, eight samples at a time.
    QC4_WIDE_INLINE static qc4::Float8 SoftKneeUpper8(qc4::Float8 v) {
        using qc4::Splat8;
        const qc4::Float8 c = v * Splat8(0.015686274f) + Splat8(0.9411765f);
        return Splat8(25.0f) * (Splat8(1.0f) - Splat8(0.85f) / (c * c * c));
    }
    /// SoftKnee below its lower knee, eight samples at a time.
    QC4_WIDE_INLINE static qc4::Float8 SoftKneeLower8(qc4::Float8 v) {
        using qc4::Splat8;
        const qc4::Float8 c = v * Splat8(0.015686274f) - Splat8(0.9411765f);
        return Splat8(25.0f) * (Splat8(-1.0f) - Splat8(0.85f) / (c * c * c));
    }
    /// SoftKnee, eight samples at a time.
    QC4_WIDE_INLINE static qc4::Float8 SoftKnee8(qc4::Float8 x) {
        return Knees8<SoftKneeUpper8, SoftKneeLower8>(x, 0.15f, -0.15f);
    }

    /// HardKnee above its upper knee, eight samples at a time.
    QC4_WIDE_INLINE static qc4::Float8 HardKneeUpper8(qc4::Float8 v) {
        using qc4::Splat8;
        const qc4::Float8 c = v * Splat8(0.05000001f) - Splat8(0.00000023841858f);
        const qc4::Float8 c2 = c * c;
        return Splat8(25.0f) * (Splat8(0.96f) - Splat8(0.15999997f) / (c2 * c2 * c));
    }
    /// HardKnee below its lower knee, eight samples at a time.
    QC4_WIDE_INLINE static qc4::Float8 HardKneeLower8(qc4::Float8 v) {
        using qc4::Splat8;
        return Splat8(25.0f) * (Splat8(-1.03f) - Splat8(0.22999996f) / (v * Splat8(0.17391308f) + Splat8(2.4782617f)));
    }
    /// HardKnee, eight samples at a time.
    QC4_WIDE_INLINE static qc4::Float8 HardKnee8(qc4::Float8 x) {
        return Knees8<HardKneeUpper8, HardKneeLower8>(x, 0.8f, -0.8f);
    }

    /// ShapeBetween eight samples at a time (count a multiple of eight), its steps taking and
    /// giving Float8; lane by lane the same bits and the same answer.
    template <class Before, class After>
    QC4_WIDE bool ShapeBetween8(const float* in, float* out, size_t count, int shape, Before before,
                                After after) const {
        if (shape == 1) return Between8<SoftKnee8>(in, out, count, 25.0f, -3.75f, before, after);
        if (shape == 2) return Between8<HardKnee8>(in, out, count, 24.0f, -20.0f, before, after);
        return Between8<Asymmetric8>(in, out, count, 2.5f, -12.5f, before, after);
    }
#endif

    /// Shapes count samples in place; true when any reached its shape's clipping region.
    bool ApplyCurve(float* samples, size_t count, int shape) const {
        if (shape == 1) return Apply<SoftKnee4, SoftKnee>(samples, count, 25.0f, -3.75f);
        if (shape == 2) return Apply<HardKnee4, HardKnee>(samples, count, 24.0f, -20.0f);
        return Apply<Asymmetric4, Asymmetric>(samples, count, 2.5f, -12.5f);
    }

    /// Four samples at a time (count a multiple of four): out = after(curve(before(in)), in), lane
    /// by lane; true when any curve value reached its shape's clipping region, as ApplyCurve tells.
    template <class Before, class After>
    bool ShapeBetween(const float* in, float* out, size_t count, int shape, Before before, After after) const {
        if (shape == 1) return Between<SoftKnee4>(in, out, count, 25.0f, -3.75f, before, after);
        if (shape == 2) return Between<HardKnee4>(in, out, count, 24.0f, -20.0f, before, after);
        return Between<Asymmetric4>(in, out, count, 2.5f, -12.5f, before, after);
    }

    /// What ApplyCurve would answer for the samples, leaving them as they are.
    bool Clips(const float* samples, size_t count, int shape) const {
        if (shape == 1) return Reaches<SoftKnee4, SoftKnee>(samples, count, 25.0f, -3.75f, kSoftKneeSpan);
        if (shape == 2) return Reaches<HardKnee4, HardKnee>(samples, count, 24.0f, -20.0f, kHardKneeSpan);
        return Reaches<Asymmetric4, Asymmetric>(samples, count, 2.5f, -12.5f, kAsymmetricSpan);
    }

    /// Inputs of each curve that never reach its clipping region: where a curve is the straight
    /// line, or (the asymmetric one) stays between the line and zero; a margin below each edge.
    struct QuietSpan {
        float low, high;
    };
    /// Asymmetric's quiet span.
    static constexpr QuietSpan kAsymmetricSpan{-12.0f, 2.4f};
    /// SoftKnee's quiet span.
    static constexpr QuietSpan kSoftKneeSpan{-3.7f, 3.7f};
    /// HardKnee's quiet span.
    static constexpr QuietSpan kHardKneeSpan{-19.5f, 19.5f};

private:
    // A curve that passes x straight between two knees (of x / 25): above the upper one it is
    // upper(x), below the lower one lower(x). Lanes outside a knee's span feed it +-25.
    template <class Upper, class Lower>
    static qc4::Float4 Knees4(qc4::Float4 x, float upperKnee, float lowerKnee, Upper upper, Lower lower) {
        using namespace qc4;
        const Float4 t = x / Splat4(25.0f);
        const Mask4 high = t > Splat4(upperKnee);
        const Mask4 low = t < Splat4(lowerKnee);
        const Float4 yh = upper(Select4(high, x, Splat4(25.0f)));
        const Float4 yl = lower(Select4(low, x, Splat4(-25.0f)));
        return Select4(high, yh, Select4(low, yl, x));
    }

#if QC4_HAVE_WIDE_LANES
    template <qc4::Float8 (*Upper)(qc4::Float8), qc4::Float8 (*Lower)(qc4::Float8)>
    QC4_WIDE_INLINE static qc4::Float8 Knees8(qc4::Float8 x, float upperKnee, float lowerKnee) {
        using namespace qc4;
        const Float8 t = x / Splat8(25.0f);
        const Mask8 high = t > Splat8(upperKnee);
        const Mask8 low = t < Splat8(lowerKnee);
        const Float8 yh = Upper(Select8(high, x, Splat8(25.0f)));
        const Float8 yl = Lower(Select8(low, x, Splat8(-25.0f)));
        return Select8(high, yh, Select8(low, yl, x));
    }

    template <qc4::Float8 (*Curve8)(qc4::Float8), class Before, class After>
    QC4_WIDE_INLINE static bool Between8(const float* in, float* out, size_t count, float high, float low,
                                         Before before, After after) {
        const qc4::Float8 high8 = qc4::Splat8(high), low8 = qc4::Splat8(low);
        qc4::Mask8 crossed8 = {};
        for (size_t i = 0; i + 8 <= count; i += 8) {
            const qc4::Float8 x = qc4::Load8(in + i);
            const qc4::Float8 y = Curve8(before(x));
            crossed8 |= (y > high8) | (y < low8);
            qc4::Store8(out + i, after(y, x));
        }
        return qc4::Any8(crossed8);
    }
#endif

    // Whether any sample's curve value lies above high or below low, working the curve out only
    // for groups of samples that leave the quiet span, and only until one has clipped.
    template <qc4::Float4 (*Curve4)(qc4::Float4), float (*Curve)(float)>
    static bool Reaches(const float* samples, size_t count, float high, float low, QuietSpan quiet) {
        const qc4::Float4 high4 = qc4::Splat4(high), low4 = qc4::Splat4(low);
        const qc4::Float4 quietHigh = qc4::Splat4(quiet.high), quietLow = qc4::Splat4(quiet.low);
        size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            const qc4::Float4 x = qc4::Load4(samples + i);
            if (!qc4::Any4(~((x >= quietLow) & (x <= quietHigh)))) continue;   // NaN leaves the span
            const qc4::Float4 y = Curve4(x);
            if (qc4::Any4((y > high4) | (y < low4))) return true;
        }
        for (; i < count; ++i) {
            const float y = Curve(samples[i]);
            if (y > high || y < low) return true;
        }
        return false;
    }

    template <qc4::Float4 (*Curve4)(qc4::Float4), class Before, class After>
    static bool Between(const float* in, float* out, size_t count, float high, float low, Before before,
                        After after) {
        const qc4::Float4 high4 = qc4::Splat4(high), low4 = qc4::Splat4(low);
        qc4::Mask4 crossed4 = {};
        for (size_t i = 0; i + 4 <= count; i += 4) {
            const qc4::Float4 x = qc4::Load4(in + i);
            const qc4::Float4 y = Curve4(before(x));
            crossed4 |= (y > high4) | (y < low4);
            qc4::Store4(out + i, after(y, x));
        }
        return qc4::Any4(crossed4);
    }

    // Four at a time, then the rest one by one; a sample above high or below low has clipped.
    template <qc4::Float4 (*Curve4)(qc4::Float4), float (*Curve)(float)>
    static bool Apply(float* samples, size_t count, float high, float low) {
        const qc4::Float4 high4 = qc4::Splat4(high), low4 = qc4::Splat4(low);
        qc4::Mask4 crossed4 = {};
        size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            const qc4::Float4 y = Curve4(qc4::Load4(samples + i));
            crossed4 |= (y > high4) | (y < low4);
            qc4::Store4(samples + i, y);
        }
        bool crossed = qc4::Any4(crossed4);
        for (; i < count; ++i) {
            const float y = Curve(samples[i]);
            crossed |= y > high || y < low;
            samples[i] = y;
        }
        return crossed;
    }
};

/// The output distortion's DSP: the stereo saturator over these curves.
using DistortionSaturator = Saturator<2, DistortionSaturationCurves>;

}  // namespace qc4
