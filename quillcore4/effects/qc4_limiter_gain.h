// The output limiter's gain for an envelope at or above 1: env^-0.984375 as the C library's power
// gives it, rounded to single precision. A loud passage asks for one every sample, so the power
// is worked out from tables and a short polynomial to within a few ulps of the library's, which
// settles the single-precision rounding for all but about one envelope in four million; those
// take the library's power itself.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qc4 {

/// The exponent of the limiter's gain: a shade short of the envelope's inverse.
constexpr double kLimiterGainPower = -0.984375;

/// Envelopes at most this far above 1 give a gain of exactly 1: the true power lies within
/// 0.984375 * 2^-30 below 1 and the library's within an ulp of it, well inside the half-spacing
/// (2^-25) of the floats just below 1, so the single-precision gain rounds to 1. An envelope at
/// rest sits within about 1e-13 of 1, where the power would otherwise be worked out every block.
constexpr double kUnityGainEnvelope = 1.0 + 0x1p-30;

/// What the quick power reads: env = 2^k * m with m in [1, 2) and the top bits of m naming j.
struct LimiterGainTables {
    static constexpr int kOctaves = 64;    // envelopes below 2^64 take the quick power
    static constexpr int kIndexBits = 7;   // j: the first bits of m's fraction
    static constexpr int kSegments = 1 << kIndexBits;
    double octave[kOctaves];       // 2^(-0.984375 k)
    double inverse[kSegments];     // about 1 / (the middle of segment j)
    double segment[kSegments];     // inverse[j]^0.984375, so m^p = (m inverse[j])^p segment[j]
    double series[7];              // (1 + r)^p = series[0] + series[1] r + ... for |r| < 2^-8
};

/// Built once, when the library is loaded.
extern const LimiterGainTables kLimiterGainTables;

/// The quick power's gain for an envelope in (kUnityGainEnvelope, 2^64); false, with gain left
/// as it was, when its rounding is not settled and the library's power must decide.
inline bool QuickLimiterGain(double env, float* gain) {
    uint64_t bits;
    std::memcpy(&bits, &env, sizeof bits);
    const int k = int(bits >> 52) - 1023;   // 0 .. 63 for such an envelope
    const LimiterGainTables& t = kLimiterGainTables;
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    const int j = int(fraction >> (52 - LimiterGainTables::kIndexBits));
    const uint64_t mBits = fraction | (uint64_t(1023) << 52);
    double m;
    std::memcpy(&m, &mBits, sizeof m);
    const double r = m * t.inverse[j] - 1.0;
    const double* c = t.series;
    const double p = c[0] + r * (c[1] + r * (c[2] + r * (c[3] + r * (c[4] + r * (c[5] + r * c[6])))));
    const double power = t.octave[k] * t.segment[j] * p;
    // The result lies within a few ulps of the library's: the two round to the same float unless
    // a midpoint between floats lies within 64 ulps (the 29 bits a float drops read about 2^28).
    uint64_t q;
    std::memcpy(&q, &power, sizeof q);
    const int64_t dropped = int64_t(q & ((uint64_t(1) << 29) - 1)) - (int64_t(1) << 28);
    if (dropped < 64 && dropped > -64) return false;
    *gain = float(power);
    return true;
}

/// The limiter's gain for an envelope at or above 1: a shade short of its inverse.
inline float LimiterGain(double env) {
    if (env <= kUnityGainEnvelope) return 1.0f;
    float gain;
    if (env < 0x1p64 && QuickLimiterGain(env, &gain)) return gain;
    return float(std::pow(env, kLimiterGainPower));
}

}  // namespace qc4
