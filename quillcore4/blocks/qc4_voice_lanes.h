// Blocks of four voices moved into and out of lanes: row i holds sample i of each voice, so a
// loop over samples works on the four voices at once.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_float4.h"

namespace qc4 {

/// Four rows (samples at .. at+3 of four lanes) into the four blocks to.
inline void ScatterFourRows(const Float4* rows, float* const* to, size_t at) {
    Float4 a = rows[0], b = rows[1], c = rows[2], d = rows[3];
    Transpose4(a, b, c, d);
    Store4(to[0] + at, a);
    Store4(to[1] + at, b);
    Store4(to[2] + at, c);
    Store4(to[3] + at, d);
}

/// Samples 0 .. n-1 of the four blocks from as the lanes of rows.
inline void GatherLanes(const float* const* from, Float4* rows, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Float4 a = Load4(from[0] + i), b = Load4(from[1] + i), c = Load4(from[2] + i), d = Load4(from[3] + i);
        Transpose4(a, b, c, d);
        rows[i] = a;
        rows[i + 1] = b;
        rows[i + 2] = c;
        rows[i + 3] = d;
    }
    for (; i < n; ++i) rows[i] = Float4{from[0][i], from[1][i], from[2][i], from[3][i]};
}

/// A lane mask with each lane set where b holds for that lane's index.
template <class F>
inline Mask4 LaneMask(F b) {
    return Mask4{b(0) ? -1 : 0, b(1) ? -1 : 0, b(2) ? -1 : 0, b(3) ? -1 : 0};
}

/// The four lanes' values of f.
template <class F>
inline Float4 LaneValues(F f) {
    return Float4{f(0), f(1), f(2), f(3)};
}

}  // namespace qc4
