// A knob's block value kept while the knob keeps its bits: every argument must get its own
// function's result, -0 and +0 and NaN payloads apart, and a first argument of +0 (the bits a
// fresh record holds) must still be worked out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_recalled_result.h"

namespace {

using qc4::FloatBits;
using qc4::FloatFromBits;

// Tells -0 from +0 (-inf and +inf) and passes NaN payloads on.
float Reciprocal(float x) { return 1.0f / x; }

TEST(RecalledResult, EachArgumentGetsItsOwnResult) {
    const float args[] = {0.0f, 0.0f, 2.0f, 2.0f, 4.0f, -0.0f, -0.0f, 0.0f, FloatFromBits(0x7fc00001u),
                          FloatFromBits(0x7fc00002u), 4.0f, std::nextafter(4.0f, 5.0f), 2.0f};
    qc4::RecalledResult<Reciprocal> r;
    size_t i = 0;
    for (float x : args) {
        EXPECT_EQ(FloatBits(r.Of(x)), FloatBits(Reciprocal(x))) << "argument " << i << " (bits " << FloatBits(x) << ")";
        ++i;
    }
}

}  // namespace
