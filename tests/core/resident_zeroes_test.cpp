// Arrays of zeroes that the audio thread writes all over: fresh ones read zero in every element,
// whatever their size and wherever their memory came from, and the large ones have every page in
// RAM before anything writes them (the audio thread must not take their page faults), now or,
// for those filled later, at the housekeeping thread's filling.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/kiv_large_pages.h"
#include "platform/kiv_resident_zeroes.h"
#include "quillcore4/blocks/qc4_stamped_delay_line.h"
#include "tests/support/memory_map.h"

namespace {

template <class T>
bool AllZeroBits(const kiv::ResidentZeroesArray<T>& a) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(a.data());
    for (size_t i = 0; i < a.size() * sizeof(T); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

using testsupport::PagesOutOfRam;

TEST(ResidentZeroesArray, FreshArraysOfEverySizeAreZeroAndLargeOnesAreInRamBeforeAnyWrite) {
    struct Case {
        size_t elements;
        bool paged;   // large enough to be whole pages of its own
    };
    // 64 KiB is where blocks stop coming from the heap.
    const Case cases[] = {{0, false}, {1, false}, {1000, false}, {8191, false}, {8192, true}, {16384, true},
                          {100003, true}};
    for (int round = 0; round < 2; ++round) {   // the second round reuses what the first freed
        for (const Case& c : cases) {
            kiv::ResidentZeroesArray<uint64_t> a(c.elements);
            ASSERT_EQ(a.size(), c.elements);
            ASSERT_EQ(a.data() == nullptr, c.elements == 0);
#ifdef MAP_POPULATE
            if (c.paged) {
                EXPECT_EQ(PagesOutOfRam(a.data(), a.size() * sizeof(uint64_t)), 0u) << c.elements;
            }
#endif
            EXPECT_TRUE(AllZeroBits(a)) << c.elements << " elements, round " << round;
            // Dirty it, so that memory handed back and out again shows if it is not zeroed.
            for (size_t i = 0; i < a.size(); ++i) a[i] = ~uint64_t(0) - i;
        }
    }
}

// Arrays filled later cost the thread that makes them no page at all: they come into RAM at the
// next filling, keeping what was written before it, and read zero wherever nothing was written.
TEST(ResidentZeroesArray, ArraysFilledLaterComeIntoRamAtTheFillingKeepingEarlierWrites) {
    kiv::MakeLargePagesResident();   // blocks queued by anything before
    const size_t sizes[] = {0, 1, 8191, 8192, 100003};
    for (int round = 0; round < 2; ++round) {
        for (size_t n : sizes) {
            kiv::ResidentZeroesArray<uint64_t> a(n, kiv::ZeroesResidency::kSoon);
            ASSERT_EQ(a.size(), n);
            const size_t bytes = n * sizeof(uint64_t);
            const bool paged = bytes >= (64 << 10);   // where blocks stop coming from the heap
            if (paged) {
                EXPECT_EQ(PagesOutOfRam(a.data(), bytes), (bytes + size_t(getpagesize()) - 1) / size_t(getpagesize()))
                    << n << " elements";
                a[n / 2] = 7;   // as the audio thread may, before the filling
            }
            EXPECT_EQ(kiv::MakeLargePagesResident(), paged ? 1u : 0u) << n << " elements";
            if (paged) {
                EXPECT_EQ(PagesOutOfRam(a.data(), bytes), 0u) << n << " elements";
                EXPECT_EQ(a[n / 2], 7u);
                a[n / 2] = 0;
            }
            EXPECT_TRUE(AllZeroBits(a)) << n << " elements, round " << round;
            for (size_t i = 0; i < a.size(); ++i) a[i] = ~uint64_t(0) - i;
        }
    }
    // Freed before its filling, an array leaves nothing queued.
    { kiv::ResidentZeroesArray<float> unfilled(1 << 16, kiv::ZeroesResidency::kSoon); }
    EXPECT_EQ(kiv::MakeLargePagesResident(), 0u);
}

TEST(ResidentZeroesArray, MovingHandsOverTheElementsAndLeavesTheSourceEmpty) {
    kiv::ResidentZeroesArray<float> a(20000);
    a[0] = 1.5f;
    a[19999] = -2.0f;
    const float* memory = a.data();
    kiv::ResidentZeroesArray<float> b(std::move(a));
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.data(), nullptr);
    ASSERT_EQ(b.data(), memory);
    kiv::ResidentZeroesArray<float> c(10);
    c = std::move(b);
    EXPECT_EQ(b.size(), 0u);
    ASSERT_EQ(c.size(), 20000u);
    EXPECT_EQ(c[0], 1.5f);
    EXPECT_EQ(c[19999], -2.0f);
    c = kiv::ResidentZeroesArray<float>();
    EXPECT_EQ(c.size(), 0u);
}

TEST(StampedDelayLine, FreshAndResizedLinesReadSilenceEverywhere) {
    qc4::StampedDelayLine line;
    const size_t lengths[] = {16384, 100, 16384, 16384 * 2};
    for (size_t n : lengths) {
        line.Resize(n);
        for (uint64_t i = 0; i < line.Size(); ++i) ASSERT_EQ(line.Read(i), 0.0f) << "length " << n << ", slot " << i;
        // Written all through, and raw storage besides, before the next length.
        for (uint64_t i = 0; i < line.Size(); ++i) line.Write(i, 1.0f + float(i));
        std::memset(line.samples.data(), 0x7f, line.Size() * sizeof(float));
    }
}

// Stamps are 32-bit: when the generation comes round after 2^32 clears, a write stamped with the
// generation that comes back must not read as current.
TEST(StampedDelayLine, AClearThatWrapsTheGenerationEmptiesTheLine) {
    qc4::StampedDelayLine line;
    line.Resize(64);
    line.Write(3, 0.5f);                // stamped 1, the generation that comes back after the wrap
    line.generation = 0xffffffffu;      // as after 2^32 - 2 clears
    line.Write(5, 0.25f);
    EXPECT_EQ(line.Read(3), 0.0f);
    EXPECT_EQ(line.Read(5), 0.25f);
    for (int clear = 1; clear <= 3; ++clear) {
        line.Clear();
        for (uint64_t i = 0; i < line.Size(); ++i) ASSERT_EQ(line.Read(i), 0.0f) << "clear " << clear << ", slot " << i;
    }
    line.Write(7, 2.0f);
    EXPECT_EQ(line.Read(7), 2.0f);
}

}  // namespace
