// The output distortion's curves run four samples at a time; each lane must give the bits of the
// one-sample curve, and a block must report clipping exactly when some sample clipped. (That no
// lane meets a denormal the one-sample curve avoids is checked with the curves' other tests.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "quillcore4/effects/qc4_distortion_curves.h"
#include "quillcore4/blocks/qc4_float_bits.h"

namespace {

using qc4::DistortionSaturationCurves;

using qc4::FloatBits;
using qc4::FloatFromBits;

// One sample through a shape's scalar curve, and whether it clipped.
float OneSample(int shape, float x, bool* clipped) {
    float y;
    if (shape == 1) {
        y = DistortionSaturationCurves::SoftKnee(x);
        *clipped = y > 25.0f || y < -3.75f;
    } else if (shape == 2) {
        y = DistortionSaturationCurves::HardKnee(x);
        *clipped = y > 24.0f || y < -20.0f;
    } else {
        y = DistortionSaturationCurves::Asymmetric(x);
        *clipped = y > 2.5f || y < -12.5f;
    }
    return y;
}

// Samples that matter to the branches: the knees and their neighbours, the tiny spans each curve
// passes straight, zeros, NaN and the infinities; then a sweep over every exponent and sign.
std::vector<float> Samples() {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), inf, -inf,
                            std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(), 1e-40f, -1e-40f,
                            3.7252903e-07f, 3.7252907e-07f, -1.5625f, -1.5624999f, 25.0f, -25.0f,
                            3.75f, -3.75f, 20.0f, -20.0f, 4.7683716e-06f, -14.25f, 2.5f, -12.5f};
    for (float knee : {25.0f, -25.0f, 3.75f, -3.75f, 20.0f, -20.0f, 1.5625f, -1.5625f, 4.7683716e-06f}) {
        uint32_t b = FloatBits(knee);
        for (uint32_t d = 0; d < 6; ++d) {
            v.push_back(FloatFromBits(b + d));
            v.push_back(FloatFromBits(b - d));
        }
    }
    // Every 65,521st bit pattern: all exponents, both signs, NaN payloads.
    for (uint64_t b = 0; b < (uint64_t(1) << 32); b += 65521) v.push_back(FloatFromBits(uint32_t(b)));
    return v;
}

TEST(DistortionCurveLanes, EveryLaneGivesTheOneSampleCurvesBits) {
    const std::vector<float> samples = Samples();
    for (int shape = 0; shape < 3; ++shape) {
        // Block lengths that leave 0 to 3 samples for the one-by-one tail.
        for (size_t length : {size_t(4), size_t(5), size_t(7), size_t(16), size_t(19)}) {
            for (size_t start = 0; start + length <= samples.size(); start += length) {
                std::vector<float> block(samples.begin() + ptrdiff_t(start), samples.begin() + ptrdiff_t(start + length));
                bool expectClip = false;
                std::vector<float> expected(length);
                for (size_t i = 0; i < length; ++i) {
                    bool clipped;
                    expected[i] = OneSample(shape, block[i], &clipped);
                    expectClip = expectClip || clipped;
                }
                const bool clipped = DistortionSaturationCurves().ApplyCurve(block.data(), length, shape);
                ASSERT_EQ(clipped, expectClip) << "shape " << shape << " block at " << start;
                for (size_t i = 0; i < length; ++i)
                    ASSERT_EQ(FloatBits(block[i]), FloatBits(expected[i]))
                        << "shape " << shape << " x " << samples[start + i] << " (lane " << i % 4 << ")";
            }
        }
    }
}

}  // namespace
