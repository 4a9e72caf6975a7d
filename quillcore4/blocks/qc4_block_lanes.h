// Whole-block sample arithmetic four samples at a time. Each lane makes the one multiply or add
// the one-sample loop makes (the build keeps them unfused), so the results are the same bits; the
// last samples of a block that is not a multiple of four take the one-sample form.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_float4.h"

namespace qc4 {

/// y[i] = x[i] * g for the n samples (x and y may be the same block).
inline void ScaleBlock(const float* x, float g, float* y, size_t n) {
    size_t i = 0;
    const Float4 gain = Splat4(g);
    for (; i + 4 <= n; i += 4) Store4(y + i, Load4(x + i) * gain);
    for (; i < n; ++i) y[i] = x[i] * g;
}

/// y[i] += x[i] for the n samples.
inline void AddBlock(float* y, const float* x, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) Store4(y + i, Load4(y + i) + Load4(x + i));
    for (; i < n; ++i) y[i] += x[i];
}

}  // namespace qc4
