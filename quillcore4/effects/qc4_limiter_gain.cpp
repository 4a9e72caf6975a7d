#include "quillcore4/effects/qc4_limiter_gain.h"

namespace qc4 {

namespace {

LimiterGainTables BuildLimiterGainTables() {
    LimiterGainTables t{};
    for (int k = 0; k < LimiterGainTables::kOctaves; ++k) t.octave[k] = std::pow(2.0, kLimiterGainPower * double(k));
    for (int j = 0; j < LimiterGainTables::kSegments; ++j) {
        // The middle of [1 + j / 128, 1 + (j + 1) / 128): m * inverse[j] - 1 stays within 2^-8.
        const double middle = 1.0 + (double(j) + 0.5) / double(LimiterGainTables::kSegments);
        t.inverse[j] = 1.0 / middle;
        t.segment[j] = std::pow(t.inverse[j], -kLimiterGainPower);
    }
    // The binomial series of (1 + r)^p: each coefficient is the last times (p - i) / (i + 1).
    t.series[0] = 1.0;
    for (int i = 0; i + 1 < 7; ++i) t.series[i + 1] = t.series[i] * (kLimiterGainPower - double(i)) / double(i + 1);
    return t;
}

}  // namespace

const LimiterGainTables kLimiterGainTables = BuildLimiterGainTables();

}  // namespace qc4
