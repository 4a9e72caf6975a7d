/*
 * Derives the saturator's shelf coefficients from the base rate, and its curve index from a
 * selector value.
 */
#include "quillcore4/blocks/qc4_saturator.h"

namespace qc4 {

SaturatorShelves ComputeSaturatorShelves(float sampleRate, bool highQuality) {
    SaturatorShelves s;
    s.rate = std::trunc(sampleRate * (highQuality ? 4.0f : 1.0f));
    // The cap keeps the tangent's argument below pi/2, where it would blow up.
    s.lowCorner = std::fmin(0.499f * s.rate, 200.0f);
    s.lowCoefficient = 2.0f * std::tan(3.1415927f * s.lowCorner / s.rate);
    s.highCorner = std::fmin(0.499f * s.rate, 3000.0f);
    s.highCoefficient = 2.0f * std::tan(3.1415927f * s.highCorner / s.rate);
    return s;
}

int SaturatorShapeIndex(float value) {
    if (!(value > 0.0f)) return 0;   // also NaN
    // Taken before the cast, which a huge value would overflow.
    if (value >= 2.0f) return 2;
    return int(std::round(value));
}

}  // namespace qc4
