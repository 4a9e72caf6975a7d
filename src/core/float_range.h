// Narrowing of stored numbers to the 32-bit floats that knob values, modulation amounts and gains
// are kept in.
#pragma once

#include <cmath>
#include <limits>

namespace kiv {

// The nearest float, with magnitudes beyond the float range clamped to +-FLT_MAX (never inf) and
// NaN given as 0, the number the Llon writer writes for it. A patch may hold any double, and one
// inf knob value turns into NaN in the engine (inf x 0). Every finite float, widened to a double,
// comes back unchanged, bit for bit.
inline float ToFloatInRange(double number) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (std::isnan(number)) return 0.0f;
    if (number > kLargest) return std::numeric_limits<float>::max();
    if (number < -kLargest) return -std::numeric_limits<float>::max();
    return static_cast<float>(number);
}

}  // namespace kiv
