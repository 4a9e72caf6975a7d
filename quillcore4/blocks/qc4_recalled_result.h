// A pure function of one knob value kept across blocks: worked out again only when the value's
// bits change, so a knob that stands costs one comparison a block instead of a libm call.
#pragma once

#include <cstdint>

#include "quillcore4/blocks/qc4_float_bits.h"

namespace qc4 {

// The result of a function for the argument bits it was worked out for.
struct RecalledArgument {
    // f(x), from the kept result when x has the bits it was worked out for.
    template <class F>
    float Of(float x, F f) {
        const uint32_t b = FloatBits(x);
        if (!valid || b != bits) {
            bits = b;
            valid = true;
            result = f(x);
        }
        return result;
    }
    // The next call works its result out whatever the argument (the function itself changed).
    void Forget() { valid = false; }

    uint32_t bits = 0;      // the argument result belongs to
    bool valid = false;     // false until the first call
    float result = 0.0f;    // f of the argument with those bits
};

// The same for one fixed function.
template <float (*F)(float)>
struct RecalledResult {
    // F(x), from the kept result when x has the bits it was worked out for.
    float Of(float x) { return kept.Of(x, F); }
    RecalledArgument kept;
};

}  // namespace qc4
