// A pure function of one knob value kept across blocks: worked out again only when the value's
// bits change, so a knob that stands costs one comparison a block instead of a libm call.
#pragma once

#include <cstdint>

#include "quillcore4/blocks/qc4_float_bits.h"

namespace qc4 {

template <float (*F)(float)>
struct RecalledResult {
    // F(x), from the kept result when x has the bits it was worked out for.
    float Of(float x) {
        const uint32_t b = FloatBits(x);
        if (!valid || b != bits) {
            bits = b;
            valid = true;
            result = F(x);
        }
        return result;
    }
    uint32_t bits = 0;      // the argument result belongs to
    bool valid = false;     // false until the first call
    float result = 0.0f;    // F of the argument with those bits
};

}  // namespace qc4
