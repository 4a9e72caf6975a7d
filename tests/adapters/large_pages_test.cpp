// Memory laid out for large pages: a block of a large page or more starts on a large page's
// boundary, is advised for large pages and already holds RAM in each of its large pages when
// handed out (the audio thread's first write must not be the one that takes it); a smaller one
// comes from the heap. Every size can be written through and freed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/kiv_large_pages.h"
#include "tests/support/memory_map.h"

namespace {

TEST(LargePages, LargeBlocksStartOnALargePageAndHoldRamInEachLargePageBeforeAnyWrite) {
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
            EXPECT_TRUE(testsupport::AdvisedForLargePages(before)) << c.name << ": flags" << before.flags;
            // At least the written 4 KiB of each large page; all of it where large pages are given.
            const uint64_t largePages = (c.bytes + kiv::kLargePageBytes - 1) / kiv::kLargePageBytes;
            EXPECT_GE(before.residentKiB, 4 * largePages) << c.name;
#endif
        }
        std::memset(memory, 0x5a, c.bytes);
        EXPECT_EQ(memory[0], 0x5a) << c.name;
        EXPECT_EQ(memory[c.bytes - 1], 0x5a) << c.name;
#if defined(__linux__)
        if (c.mapped) EXPECT_GT(testsupport::MappingOf(memory).residentKiB, 0u) << c.name;
#endif
        kiv::FreeForLargePages(memory, c.bytes);
    }
    EXPECT_EQ(kiv::AllocateForLargePages(0), nullptr);
    kiv::FreeForLargePages(nullptr, 0);
}

}  // namespace
