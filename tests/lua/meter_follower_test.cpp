// The level meter runs a stereo pair's two channels side by side. Each lane must give the bits the
// one-channel loop gives, through signals that take every branch: silence, a sine, levels clipped
// by the square's and the follower's limits, infinities, not-a-number, subnormal samples and
// negative zeros, with the coefficients of several rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

#include "product_common/controller/kiv_meter_follower.h"

namespace {

struct MeterSignal {
    const char* name;
    float (*sample)(size_t i, int channel);
};

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST(MeterFollowerPair, EachLaneMatchesTheOneChannelLoop) {
    const MeterSignal signals[] = {
        {"silence", [](size_t, int) { return 0.0f; }},
        {"sine", [](size_t i, int c) { return (c ? 0.3f : 0.8f) * std::sin(0.01f * float(i)); }},
        {"loud, beyond both limits", [](size_t i, int c) { return (c ? -5.0f : 4.0f) * std::sin(0.003f * float(i)); }},
        {"burst then silence", [](size_t i, int c) { return i < 300 ? (c ? 1.5f : -2.5f) : 0.0f; }},
        {"infinities", [](size_t i, int c) {
             return i % 97 == 5 ? (c ? -1.0f : 1.0f) * std::numeric_limits<float>::infinity() : 0.1f;
         }},
        {"not a number", [](size_t i, int c) { return i == 200 + size_t(c) ? std::nanf("") : 0.2f; }},
        {"subnormal and negative zero", [](size_t i, int c) {
             return i % 2 ? (c ? -1e-40f : 3e-39f) : -0.0f;
         }},
    };
    const kiv::MeterCoefficients coefficients[] = {
        {6.2831853f / 44100.0f * 1.4285715f, 6.2831853f / 44100.0f * 100.0f, 6.2831853f / 44100.0f * 0.5f},
        {6.2831853f / 96000.0f * 1.4285715f, 6.2831853f / 96000.0f * 100.0f, 6.2831853f / 96000.0f * 0.5f},
        {0.5f, 0.9f, 0.3f},
    };
    const size_t frames = 64, blocks = 40;
    for (const MeterSignal& signal : signals)
        for (const kiv::MeterCoefficients& k : coefficients) {
            kiv::MeterFollower pair[2], alone[2];
            std::vector<float> x[2] = {std::vector<float>(frames), std::vector<float>(frames)};
            size_t mismatches = 0;
            for (size_t b = 0; b < blocks; ++b) {
                for (int c = 0; c < 2; ++c)
                    for (size_t i = 0; i < frames; ++i) x[c][i] = signal.sample(b * frames + i, c);
                kiv::RunMeterFollowerPair(pair, x[0].data(), x[1].data(), frames, k);
                for (int c = 0; c < 2; ++c) kiv::RunMeterFollower(alone[c], x[c].data(), frames, k);
                for (int c = 0; c < 2; ++c) {
                    const bool same = Bits(pair[c].meanSquare) == Bits(alone[c].meanSquare) &&
                                      Bits(pair[c].state) == Bits(alone[c].state) &&
                                      Bits(pair[c].out) == Bits(alone[c].out);
                    if (!same && mismatches++ < 3)
                        ADD_FAILURE() << signal.name << ", attack " << k.attack << ": block " << b << " channel " << c;
                }
            }
            EXPECT_EQ(mismatches, 0u) << signal.name;
        }
}

// A block of zeros is left out once steps on zeros only take the meter round a cycle of one or two
// values (the fast mean square alternates between two neighbours), and a part that goes round such
// a cycle is not stepped while the other is (a meter that starts in silence has its follower at
// rest from the start and its mean square climbing to its floor). Against the one-channel loop
// stepped on every sample, through silences long enough to settle (the mean square settles long
// before the follower), negative zeros inside them, bursts that start in the middle of a block on
// one channel alone, and blocks of odd and even lengths, each variant keeps every bit.
TEST(MeterFollowerPair, SteadySilenceLeftOutKeepsEveryBit) {
    const MeterSignal signals[] = {
        {"bursts on one channel at a time, mid-block", [](size_t i, int c) {
             const size_t start = c ? 2085 : 3333;
             if (i < 100) return c ? 0.7f : -2.0f;
             if (i >= start && i < start + 40) return c ? -0.25f : 1.25f;
             return i % 3 == 0 ? -0.0f : 0.0f;
         }},
        // Sample 1691 ends a block of 63, 2712 is a block of 1 and 3586 ends a block of 17.
        {"lone clicks in the last samples of odd blocks", [](size_t i, int c) {
             return (c ? i == 2712 : (i == 1691 || i == 3586)) ? 0.5f : (i % 2 ? -0.0f : 0.0f);
         }},
        {"a subnormal in a settled silence", [](size_t i, int c) { return i == 2500 + size_t(c) * 70 ? 1e-41f : -0.0f; }},
        {"infinity then silence", [](size_t i, int c) {
             return i == 40 + size_t(c) ? std::numeric_limits<float>::infinity() : 0.0f;
         }},
        {"not a number then silence", [](size_t i, int c) { return i == 40 + size_t(c) ? std::nanf("") : 0.0f; }},
        {"silence from the start, a click late on one channel", [](size_t i, int c) {
             return c == 1 && i == 4000 ? 0.75f : (i % 5 == 0 ? -0.0f : 0.0f);
         }},
    };
    const kiv::MeterCoefficients coefficients[] = {
        {0.5f, 0.9f, 0.3f},
        {6.2831853f / 44100.0f * 1.4285715f, 6.2831853f / 44100.0f * 100.0f, 6.2831853f / 44100.0f * 0.5f},
    };
    const size_t sizes[] = {64, 63, 17, 64, 1, 64, 40};
    const size_t blocks = 100;
    // Blocks per way through the meter, for the pair and for one channel alone.
    std::map<kiv::MeterBlock, size_t> pairWays, aloneWays;
    for (const MeterSignal& signal : signals)
        for (const kiv::MeterCoefficients& k : coefficients) {
            kiv::MeterFollower reference[2], pair[2], alone[2];
            std::vector<float> x[2] = {std::vector<float>(64), std::vector<float>(64)};
            size_t mismatches = 0, start = 0;
            for (size_t b = 0; b < blocks; ++b) {
                const size_t frames = sizes[b % std::size(sizes)];
                for (int c = 0; c < 2; ++c)
                    for (size_t i = 0; i < frames; ++i) x[c][i] = signal.sample(start + i, c);
                start += frames;
                for (int c = 0; c < 2; ++c)
                    kiv::RunMeterFollower(reference[c], x[c].data(), frames, k, kiv::MeterSilence::kStepEverySample);
                ++pairWays[kiv::RunMeterFollowerPair(pair, x[0].data(), x[1].data(), frames, k)];
                for (int c = 0; c < 2; ++c) ++aloneWays[kiv::RunMeterFollower(alone[c], x[c].data(), frames, k)];
                for (int c = 0; c < 2; ++c)
                    for (const kiv::MeterFollower* f : {&pair[c], &alone[c]}) {
                        const bool same = Bits(f->meanSquare) == Bits(reference[c].meanSquare) &&
                                          Bits(f->state) == Bits(reference[c].state) &&
                                          Bits(f->out) == Bits(reference[c].out);
                        if (!same && mismatches++ < 3)
                            ADD_FAILURE() << signal.name << ", attack " << k.attack << ": block " << b << " channel "
                                          << c << (f == &pair[c] ? " (pair)" : " (alone)");
                    }
            }
            EXPECT_EQ(mismatches, 0u) << signal.name;
        }
    // The fast meter settles within each silence, its mean square first: every way is taken.
    for (kiv::MeterBlock way :
         {kiv::MeterBlock::kLeftOut, kiv::MeterBlock::kFollowerOnly, kiv::MeterBlock::kMeanSquareOnly}) {
        EXPECT_GT(pairWays[way], 0u) << int(way);
        EXPECT_GT(aloneWays[way], 0u) << int(way);
    }
}

}  // namespace
