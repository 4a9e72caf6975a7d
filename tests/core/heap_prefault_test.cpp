// Following the heap while a patch is built: the pages the heap grows by come into RAM at the
// next poll, not at their first write, while a scope is active on the thread (the outer one
// again once a nested scope has ended); without one, nothing changes.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/kiv_heap_prefault.h"
#include "tests/support/memory_map.h"

namespace {

// Blocks below the heap's mapping threshold that nothing writes into: only their headers'
// pages come into RAM by themselves.
constexpr size_t kBlockBytes = 40 << 10;
// How far the heap is grown past the break: what earlier tests freed is reused first.
constexpr size_t kGrowthBytes = size_t(1) << 20;
constexpr size_t kGrowthPages = kGrowthBytes / 4096 / 2;

char* Break() { return static_cast<char*>(sbrk(0)); }

char* PageUp(char* p) {
    const uintptr_t page = uintptr_t(getpagesize());
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1));
}

struct Growth {
    char* from;
    char* to;
    size_t Pages() const { return to > from ? size_t(to - from) / size_t(getpagesize()) : 0; }
    size_t OutOfRam() const { return to > from ? testsupport::PagesOutOfRam(from, size_t(to - from)) : 0; }
};

// Grows the heap past the break by untouched blocks, polling after each; the blocks are kept
// until freed.
Growth GrowHeap(std::vector<void*>* blocks) {
    char* before = PageUp(Break());
    for (int i = 0; i < 4096 && Break() < before + kGrowthBytes; ++i) {
        blocks->push_back(std::malloc(kBlockBytes));
        kiv::ScopedHeapPrefault::Poll();
    }
    return {before, Break()};
}

void FreeAll(std::vector<void*>* blocks) {
    for (void* b : *blocks) std::free(b);
    blocks->clear();
}

TEST(HeapPrefault, TheHeapsGrowthComesIntoRamAtThePollsOnlyWhileAScopeFollowsIt) {
    {
        kiv::ScopedHeapPrefault probe;
        if (!probe.Following()) GTEST_SKIP() << "this thread's small blocks do not come from the program break's heap";
    }
    std::vector<void*> kept;
    // Without a scope the polls do nothing: most of the growth stays out of RAM.
    const Growth plain = GrowHeap(&kept);
    ASSERT_GT(plain.Pages(), kGrowthPages);
    EXPECT_GT(plain.OutOfRam(), plain.Pages() / 2);
    struct Case {
        const char* name;
        bool nestedFirst;   // a nested scope begins and ends before the growth
    };
    for (const Case c : {Case{"a scope", false}, Case{"a scope whose nested one has ended", true}}) {
        kiv::ScopedHeapPrefault prefault;
        ASSERT_TRUE(prefault.Following()) << c.name;
        if (c.nestedFirst) {
            kiv::ScopedHeapPrefault inner;   // begins and ends here
        }
        const Growth followed = GrowHeap(&kept);
        ASSERT_GT(followed.Pages(), kGrowthPages) << c.name;
        EXPECT_EQ(followed.OutOfRam(), 0u) << c.name;
    }
    FreeAll(&kept);
}

// Once the heap's mapping threshold has risen past a large block's size (glibc raises it to the
// size of a mapped block freed, so reloading a patch with a long delay does it), the block comes
// from the heap: its pages are its owner's to bring in, a poll fills only the top above it.
TEST(HeapPrefault, ALargeBlockTheHeapGrowsByIsLeftToItsOwner) {
    kiv::ScopedHeapPrefault prefault;
    if (!prefault.Following()) GTEST_SKIP() << "this thread's small blocks do not come from the program break's heap";
    // Large beside what earlier tests of this process left free at the heap's top, which the
    // block takes first; below the most the threshold may be raised to (32 MiB).
    constexpr size_t kLarge = size_t(24) << 20;
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, int(32 << 20)), 1);
    char* before = PageUp(Break());
    void* block = std::malloc(kLarge);
    kiv::ScopedHeapPrefault::Poll();
    const Growth growth{before, Break()};
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    ASSERT_NE(block, nullptr);
    ASSERT_GE(growth.Pages() * size_t(getpagesize()), kLarge / 2);
    EXPECT_GT(growth.OutOfRam(), growth.Pages() * 9 / 10);
    const size_t window = kiv::ScopedHeapPrefault::kTopWindow;
    EXPECT_EQ(testsupport::PagesOutOfRam(growth.to - window, window), 0u);
    std::free(block);
}

}  // namespace
