/*
 * Shapes a signal through one of several memoryless curves. Process reads the selectors and knobs
 * once per block, folds amount and gains into a drive g, an output factor d and a sine speed w,
 * and passes them with each sample to the static Shape, which calls the closed-form fold and wrap
 * functions. Since no sample depends on an earlier one, a constant input needs just one evaluation
 * per block. The drive ranges are filled in at construction and stay constant afterwards.
 */
#include "quillcore4/shapers/qc4_cv_shaper.h"

#include <cmath>
#include <cstdio>

namespace qc4 {

namespace cvshaper {

namespace {

// Remainder of a positive distance d past the window edge, by period p, in double precision
// (exact for every finite float); NaN for an infinite distance.
inline double Past(double d, double p) { return std::fmod(d, p); }

}  // namespace

// 7 becomes 12 after the shift, reflects to 8 and returns 3.
float FoldBipolar(float v) {
    if (v >= -5.0f && v <= 5.0f) return v;
    if (!std::isfinite(v)) return 0.0f;
    // Reflection at both edges is a triangle of period 20.
    double t = std::fmod(double(v) + 5.0, 20.0);
    // fmod keeps the sign of its dividend, so negative phases are moved up a period: -7 gives -2,
    // then 18, 2 and finally -3.
    if (t < 0.0) t += 20.0;
    if (t > 10.0) t = 20.0 - t;
    return float(t - 5.0);
}

// The same triangle without the shift: 13 gives 7, and -3 goes through 17 to 3.
float FoldUnipolar(float v) {
    if (v >= 0.0f && v <= 10.0f) return v;
    if (!std::isfinite(v)) return 0.0f;
    double t = std::fmod(double(v), 20.0);
    if (t < 0.0) t += 20.0;
    if (t > 10.0) t = 20.0 - t;
    return float(t);
}

// 12 is 7 past the edge, remainder 2, and returns 2.
float HalfWrapBipolar(float v) {
    if (v >= -5.0f && v <= 5.0f) return v;
    if (!std::isfinite(v)) return 0.0f;
    if (v < -5.0f) {
        const double r = Past(-5.0 - double(v), 5.0);
        // A zero remainder means the steps land exactly on the edge, which is inside the window:
        // -10 gives -5, not 0.
        return r == 0.0 ? -5.0f : float(-r);
    }
    const double r = Past(double(v) - 5.0, 5.0);
    return r == 0.0 ? 5.0f : float(r);
}

// Negative input is returned as it is, so Shape clamps it to 0 first. 12 gives 7 and 15 gives 10.
float HalfWrapUnipolar(float v) {
    if (v <= 10.0f) return v;
    if (!std::isfinite(v)) return 0.0f;
    const double r = Past(double(v) - 10.0, 5.0);
    return r == 0.0 ? 10.0f : float(5.0 + r);
}

// The signal re-enters at the opposite edge: 7 gives -3, -7 gives 3, and 15 stops on the edge at
// 5.
float WrapBipolar(float v) {
    if (v >= -5.0f && v <= 5.0f) return v;
    if (!std::isfinite(v)) return 0.0f;
    if (v > 5.0f) {
        const double r = Past(double(v) - 5.0, 10.0);
        return r == 0.0 ? 5.0f : float(r - 5.0);
    }
    const double r = Past(-5.0 - double(v), 10.0);
    return r == 0.0 ? -5.0f : float(5.0 - r);
}

float WrapUnipolar(float v) {
    if (v <= 10.0f) return v;
    if (!std::isfinite(v)) return 0.0f;
    const double r = Past(double(v) - 10.0, 10.0);
    return r == 0.0 ? 10.0f : float(r);
}

}  // namespace cvshaper

using namespace cvshaper;

// Mode and curve are tested separately, so two bad indices print two lines.
CVShaper::AmountRange CVShaper::AmountRangeMatrix::Get(int m, int curve) const {
    bool valid = true;
    if (m < 0 || m >= kModeCount) {
        std::fprintf(stderr, "CVShaper::AmountRangeMatrix::Get: invalid mode (%d).\n", m);
        valid = false;
    }
    if (curve < 0 || curve >= kCurveCount) {
        std::fprintf(stderr, "CVShaper::AmountRangeMatrix::Get: invalid effect (%d).\n", curve);
        valid = false;
    }
    return valid ? entries[m][curve] : entries[kBipolar][kSoftSaturation];
}

namespace {

// Indexed by Curve; MakeMatrix copies the same ranges into both windows.
constexpr CVShaper::AmountRange kRanges[kCurveCount] = {{1, 10}, {1, 10}, {1, 11}, {1, 11}, {1, 6}, {1, 11}};

CVShaper::AmountRangeMatrix MakeMatrix() {
    CVShaper::AmountRangeMatrix m{};
    for (int u = 0; u < kModeCount; ++u)
        for (int e = 0; e < kCurveCount; ++e) m.entries[u][e] = kRanges[e];
    return m;
}

// Rises with slope 1 at 0 and tends to 1; t >= 0. Beyond 1e6 the curve is 1 in float, and
// the limit keeps t J(t) from overflowing into inf / inf.
inline float SoftUnit(float t) {
    if (t > 1.0e6f) t = 1.0e6f;
    // At t = 1, j is 3.17 and the result 3.17 / 4.17 = 0.76.
    const float j = 1.0f + t + 0.585f * t * t + 0.585f * t * t * t;
    return t * j / (1.0f + t * j);
}

// Nearest integer, halves away from zero, of a value clamped to [lo, hi] (NaN gives lo).
inline int Selector(float v, int lo, int hi) {
    // Both limits are tested before the cast, so int never receives a value it cannot hold.
    if (!(v >= float(lo))) return lo;
    if (v > float(hi)) return hi;
    return int(std::round(v));
}

}  // namespace

CVShaper::CVShaper(float sampleRate) : ModuleBase(sampleRate), amountRanges(MakeMatrix()) {
    // Lets Process compute only the first sample while nothing reads the output.
    output.flag = true;
}

float CVShaper::Shape(float x, int u, int e, float g, float d, float outputGainKnob, float w) {
    const bool bipolar = u == kBipolar;
    switch (e) {
    case kSoftSaturation:
        if (bipolar) {
            // The curve is formed on the magnitude and the sign restored, which keeps it symmetric
            // about 0.
            const float a = 0.2f * g * x;
            const float s = SoftUnit(std::fabs(a));
            return d * 5.0f * (a < 0.0f ? -s : s);
        } else {
            const float v = g * x;
            return d * 10.0f * SoftUnit(v > 0.0f ? v / 10.0f : 0.0f);
        }
    case kHardClip: {
        const float v = g * x;
        if (bipolar) return d * (v < -5.0f ? -5.0f : (v > 5.0f ? 5.0f : v));
        return d * (v < 0.0f ? 0.0f : (v > 10.0f ? 10.0f : v));
    }
    case kFold:
        return d * (bipolar ? FoldBipolar(g * x) : FoldUnipolar(g * x));
    case kSine: {
        const float p = w * x;
        // The sine of an infinite phase is NaN, so such a phase gives silence.
        if (!std::isfinite(p)) return 0.0f;
        if (bipolar) return outputGainKnob * std::sin(p);
        // The half-turn offset puts the minimum at p = 0: an input of 0 gives 0, and p = pi gives
        // the full 10.
        return d * (5.0f * std::cos(p + 3.14159265f) + 5.0f);
    }
    case kHalfWrap: {
        const float v = g * x;
        if (bipolar) return d * HalfWrapBipolar(v);
        return d * HalfWrapUnipolar(v > 0.0f ? v : 0.0f);
    }
    case kWrap: {
        const float v = g * x;
        if (bipolar) return d * WrapBipolar(v);
        return d * WrapUnipolar(v > 0.0f ? v : 0.0f);
    }
    default:
        // Curves 6 and 7 (a modulation above the last knob position) pass the input untouched.
        return x;
    }
}

void CVShaper::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    // The code below always touches x[0] and y[0], so an empty block must leave here.
    if (n == 0) return;

    const int u = Selector(mode.Read(), kBipolar, kUnipolar);
    const int e = Selector(effect.Read(), 0, 7);
    const float inGainKnob = inputGain.Read();
    const float outGainKnob = outputGain.Read();
    const float b = 0.2f * inGainKnob;
    const float d = 0.2f * outGainKnob;
    const float c = 0.1f * amount.Read();

    float g = 0.0f;
    float w = 0.0f;
    if (e < kCurveCount) {
        // Only real curves have a range; 6 and 7 never consult the matrix.
        const AmountRange& r = amountRanges.Entry(u, e);
        const double p = double(r.minimum) + double(r.maximum - r.minimum) * double(c);
        // An amount below 0 can push p negative: -2 in the range 1..10 gives 1 - 1.8 = -0.8, held
        // at 0 so that the drive never inverts the signal.
        const double drive = p > 0.0 ? p : 0.0;
        g = float(drive * double(b));
        // With the gain knob at 5 and drive 1, w is pi / 10: 5 V reaches the bipolar sine's peak,
        // and 10 V the unipolar one's.
        w = float(0.06283186 * double(inGainKnob) * drive);
    }

    const float* x = signal.GetSamples();
    OutputBuffer* out = output.Last();
    const bool unread = output.flag && out->readers == 0;
    const bool oneValue = !signal.IsConnected() || signal.ReadsSingleValue();
    float* y = output.BeginWrite(n);
    if (oneValue || unread) {
        // The first sample is computed even when unread, because the output LED shows it.
        y[0] = Shape(x[0], u, e, g, d, outGainKnob, w);
        if (oneValue && !unread)
            for (size_t i = 1; i < n; ++i) y[i] = y[0];
    } else {
        for (size_t i = 0; i < n; ++i) y[i] = Shape(x[i], u, e, g, d, outGainKnob, w);
    }

    // Lifts the bipolar window to 0..10 for the LEDs, so 0 V shows as 5. The input level is taken
    // before the gain.
    const float o = u == kBipolar ? 5.0f : 0.0f;
    const float inLevel = x[0] + o;
    const float outLevel = y[0] + o;
    inputLevelLed.Set(inLevel < 10.0f ? inLevel : 10.0f);
    outputLevelLed.Set(outLevel < 10.0f ? outLevel : 10.0f);
}

}  // namespace qc4
