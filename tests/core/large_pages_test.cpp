// Memory laid out for large pages: a block of a large page or more starts on a large page's
// boundary and comes on small pages, not yet in RAM, so that allocating it costs its thread
// nothing; MakeLargePagesResident then advises it for large pages and brings it into RAM, keeping
// what was written meanwhile, once it has waited as long as the caller asks. A smaller block
// comes from the heap. Every size can be written through and freed, queued or filled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/kiv_large_pages.h"
#include "platform/kiv_threads.h"
#include "tests/support/memory_map.h"

namespace {

#if defined(__linux__)
bool AdvisedForSmallPages(const testsupport::MappingFacts& facts) {
    return (" " + facts.flags + " ").find(" nh ") != std::string::npos;
}
#endif

TEST(LargePages, LargeBlocksComeAlignedAndOutOfRamUntilFilledKeepingWhatWasWritten) {
    // Blocks queued by other tests must not count here.
    kiv::MakeLargePagesResident();
    struct Case {
        const char* name;
        std::size_t bytes;
        bool mapped;
    } cases[] = {
        {"one large page", kiv::kLargePageBytes, true},
        {"a page and a half", kiv::kLargePageBytes * 3 / 2, true},
        {"a byte short of a large page", kiv::kLargePageBytes - 1, false},
        {"a few samples", 96, false},
    };
    for (const Case& c : cases) {
        auto* memory = static_cast<unsigned char*>(kiv::AllocateForLargePages(c.bytes));
        ASSERT_NE(memory, nullptr) << c.name;
        if (c.mapped) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % kiv::kLargePageBytes, 0u) << c.name;
#if defined(__linux__)
            const testsupport::MappingFacts before = testsupport::MappingOf(memory);
            ASSERT_TRUE(before.found) << c.name;
            EXPECT_TRUE(AdvisedForSmallPages(before)) << c.name << ": flags" << before.flags;
            EXPECT_EQ(before.residentKiB, 0u) << c.name;
#endif
        }
        // The audio thread may write before the filling: what it wrote stays.
        memory[0] = 0x11;
        memory[c.bytes - 1] = 0x22;
        EXPECT_EQ(kiv::MakeLargePagesResident(), c.mapped ? 1u : 0u) << c.name;
        EXPECT_EQ(memory[0], 0x11) << c.name;
        EXPECT_EQ(memory[c.bytes - 1], 0x22) << c.name;
#if defined(__linux__)
        if (c.mapped) {
            const testsupport::MappingFacts after = testsupport::MappingOf(memory);
            EXPECT_TRUE(testsupport::AdvisedForLargePages(after)) << c.name << ": flags" << after.flags;
            // All of it where the kernel fills on request (it has since Linux 5.14).
            EXPECT_GE(after.residentKiB, c.bytes / 1024) << c.name;
        }
#endif
        std::memset(memory, 0x5a, c.bytes);
        EXPECT_EQ(memory[c.bytes / 2], 0x5a) << c.name;
        kiv::FreeForLargePages(memory, c.bytes);
    }
    EXPECT_EQ(kiv::AllocateForLargePages(0), nullptr);
    kiv::FreeForLargePages(nullptr, 0);
    EXPECT_EQ(kiv::MakeLargePagesResident(), 0u);
}

TEST(LargePages, ABlockFreedBeforeItsFillingLeavesTheQueue) {
    kiv::MakeLargePagesResident();
    void* kept = kiv::AllocateForLargePages(kiv::kLargePageBytes);
    void* freed = kiv::AllocateForLargePages(2 * kiv::kLargePageBytes);
    kiv::FreeForLargePages(freed, 2 * kiv::kLargePageBytes);
    EXPECT_EQ(kiv::MakeLargePagesResident(), 1u);
    kiv::FreeForLargePages(kept, kiv::kLargePageBytes);
}

// A housekeeping thread fills only the blocks that have waited long enough, oldest first.
TEST(LargePages, OnlyTheBlocksQueuedBeforeTheGivenTimeAreFilled) {
    kiv::MakeLargePagesResident();
    EXPECT_EQ(kiv::OldestLargePagesQueued(), 0.0);
    const double before = kiv::GetTimeInSeconds();
    void* block = kiv::AllocateForLargePages(kiv::kLargePageBytes);
    const double queued = kiv::OldestLargePagesQueued();
    EXPECT_GE(queued, before);
    EXPECT_LE(queued, kiv::GetTimeInSeconds());
    EXPECT_EQ(kiv::MakeLargePagesResident(before), 0u);
    EXPECT_EQ(kiv::OldestLargePagesQueued(), queued);
    EXPECT_EQ(kiv::MakeLargePagesResident(queued + 1.0), 1u);
    EXPECT_EQ(kiv::OldestLargePagesQueued(), 0.0);
    kiv::FreeForLargePages(block, kiv::kLargePageBytes);
}

// Owners allocate and free on their threads while a housekeeping thread fills: a block is never
// unmapped while it is being filled, and nothing is left queued once every block is gone.
TEST(LargePageThreads, FillingRunsBesideAllocatingAndFreeing) {
    kiv::MakeLargePagesResident();
    std::atomic<bool> done{false};
    std::thread filler([&] {
        while (!done.load()) kiv::MakeLargePagesResident();
    });
    std::vector<std::thread> owners;
    for (int t = 0; t < 3; ++t)
        owners.emplace_back([t] {
            for (int i = 0; i < 40; ++i) {
                const std::size_t bytes = kiv::kLargePageBytes * std::size_t(1 + (i + t) % 2);
                auto* memory = static_cast<unsigned char*>(kiv::AllocateForLargePages(bytes));
                memory[bytes - 1] = static_cast<unsigned char>(i);
                EXPECT_EQ(memory[bytes - 1], static_cast<unsigned char>(i));
                kiv::FreeForLargePages(memory, bytes);
            }
        });
    for (std::thread& owner : owners) owner.join();
    done.store(true);
    filler.join();
    EXPECT_EQ(kiv::MakeLargePagesResident(), 0u);
}

}  // namespace
