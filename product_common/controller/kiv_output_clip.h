// The hard clip of the plug-in's outputs: every sample held to +-0.99999, NaN going to the lower
// end as std::min(0.99999f, std::max(-0.99999f, x)) takes it. Four samples at a time, each lane
// choosing as those two comparisons choose.
#pragma once

#include <algorithm>
#include <cstddef>

#include "quillcore4/blocks/qc4_float4.h"

namespace kiv {

/// Holds each of the n samples of x to -0.99999 .. 0.99999 in place.
inline void ClipHard(float* x, size_t n) {
    using qc4::Float4;
    const Float4 low = qc4::Splat4(-0.99999f), high = qc4::Splat4(0.99999f);
    size_t i = 0;
    // Sixteen a round while a host block lasts: the loop's own count costs less per sample.
    for (; i + 16 <= n; i += 16) {
        const Float4 a = qc4::Load4(x + i), b = qc4::Load4(x + i + 4);
        const Float4 c = qc4::Load4(x + i + 8), d = qc4::Load4(x + i + 12);
        qc4::Store4(x + i, qc4::Min4(qc4::Max4(a, low), high));
        qc4::Store4(x + i + 4, qc4::Min4(qc4::Max4(b, low), high));
        qc4::Store4(x + i + 8, qc4::Min4(qc4::Max4(c, low), high));
        qc4::Store4(x + i + 12, qc4::Min4(qc4::Max4(d, low), high));
    }
    for (; i + 4 <= n; i += 4) {
        // std::max(low, v) is low < v ? v : low; std::min(high, t) is t < high ? t : high.
        qc4::Store4(x + i, qc4::Min4(qc4::Max4(qc4::Load4(x + i), low), high));
    }
    for (; i < n; ++i) x[i] = std::min(0.99999f, std::max(-0.99999f, x[i]));
}

}  // namespace kiv
