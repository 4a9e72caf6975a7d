// A small deterministic noise for scripted renders, independent of the standard library's
// distributions, so recorded fingerprints hold on every platform.
#pragma once

#include <cstdint>

namespace testsupport {

/// Linear congruential noise, uniform in [-1, 1).
struct LcgNoise {
    uint32_t state;
    /// The next value.
    float Next() {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
    }
};

}  // namespace testsupport
