// The ladder's slope morph: which pair of its stages a morph position blends, and their weights.
#pragma once

#include "quillcore4/filters/qc4_ladder_filter.h"

namespace qc4 {
namespace ladder {

/// A stage pair of the morph and the weights of its two stages.
struct MorphWeights {
    int band;
    float a, b;
};
/// The stage pair (0 .. 2) and weights at position p (folded into [0, 3] first).
inline MorphWeights MorphAt(float p) {
    const float pf = p >= 0.0f && p <= 3.0f ? p : LadderFilter::FoldSlope(p);
    if (pf < 1.0f) return {0, 1.0f - pf, pf};
    if (pf < 2.0f) return {1, 2.0f - pf, pf - 1.0f};
    return {2, 3.0f - pf, pf - 2.0f};
}
}  // namespace ladder
}  // namespace qc4
