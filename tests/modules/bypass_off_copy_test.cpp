// Switched off, an output effect's channel is its input: a block copied whole, or one value per
// block filling it. Every bit must come through, NaN payloads, -0 and subnormals included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "quillcore4/blocks/qc4_bypass_ramp.h"

namespace {

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST(BypassOff, TheChannelIsItsInputBitForBit) {
    const float values[] = {0.25f, -0.0f, 1e-40f, std::numeric_limits<float>::infinity(), std::nanf("7"), -3.5f};
    const size_t n = 23;
    // A block input: every sample differs.
    qc4::OutputBuffer block;
    float* x = block.BeginWrite(n);
    for (size_t i = 0; i < n; ++i) x[i] = values[i % 6] * (i < 6 ? 1.0f : float(i));
    qc4::InputBuffer fromBlock;
    fromBlock.ReadFrom(&block);
    qc4::OutputBuffer out(9.0f);
    qc4::ApplyBypassRampChannel(fromBlock, out, n, qc4::kBypassOff);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(Bits(out.samples[i]), Bits(x[i])) << "sample " << i;
    EXPECT_EQ(out.samples[n], 9.0f);   // nothing past the block
    fromBlock.ReadDefault();
    // One value per block, each of the values in turn.
    for (float v : values) {
        qc4::HybridInputBuffer single;
        float value = v;
        single.SetVarSource(&value);
        ASSERT_TRUE(single.ReadsSingleValue());
        qc4::OutputBuffer filled(9.0f);
        qc4::ApplyBypassRampChannel(single, filled, n, qc4::kBypassOff);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(Bits(filled.samples[i]), Bits(v)) << v << " sample " << i;
        EXPECT_EQ(filled.samples[n], 9.0f);
    }
}

}  // namespace
