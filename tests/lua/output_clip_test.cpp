// The hard clip of the plug-in's outputs, sixteen or four samples at a time, against the
// one-sample loop it replaced: values inside, at and past both ends, NaN of either sign, infinities, -0 and
// subnormal numbers, in every lane position and in blocks with each remainder of four.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "product_common/controller/kiv_output_clip.h"

namespace {

TEST(OutputClip, HardClipMatchesTheOneSampleLoop) {
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f,     -0.0f,   0.5f,     -0.5f,  0.99999f, -0.99999f, 0.999995f, -0.999995f,
                            1.0f,     -1.0f,   1e30f,    -1e30f, inf,      -inf,      std::nanf(""), -std::nanf("5"),
                            1e-40f,   -1e-40f, 0.999989f};
    const size_t count = sizeof values / sizeof values[0];
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(6), size_t(19), size_t(37), size_t(512)})
        for (size_t shift = 0; shift < 4; ++shift) {
            std::vector<float> x(n + 1, 7.0f);
            for (size_t i = 0; i < n; ++i) x[i] = values[(i + shift) % count];
            std::vector<float> want = x;
            for (size_t i = 0; i < n; ++i) want[i] = std::min(0.99999f, std::max(-0.99999f, want[i]));
            kiv::ClipHard(x.data(), n);
            EXPECT_EQ(std::memcmp(x.data(), want.data(), x.size() * sizeof(float)), 0) << "n " << n << ", shift " << shift;
        }
}

}  // namespace
