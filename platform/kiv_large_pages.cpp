#include "platform/kiv_large_pages.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "platform/kiv_leak_checker_roots.h"
#include "platform/kiv_library_unload.h"
#include "platform/kiv_threads.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kiv {

namespace {

// What a block is laid out for, which decides how it is mapped, filled and freed.
enum class Pages { kLarge, kSmall };

// Below a large page a block stays on the heap: advice on part of a page does nothing.
bool Mapped(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    return bytes >= kLargePageBytes;
#else
    (void)bytes;
    return false;
#endif
}

std::size_t RoundedUp(std::size_t bytes) { return (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes; }

// Blocks handed out and not yet resident, and the one being filled (which its owner may not
// unmap meanwhile: the address could be mapped again by anyone before the filling ends).
struct Queue {
    std::mutex mutex;
    std::condition_variable filled;
    struct Block {
        void* memory;
        std::size_t length;
        double queued;   // GetTimeInSeconds
        Pages pages;
    };
    std::vector<Block> blocks;   // oldest first
    const void* filling = nullptr;
    std::mutex draining;   // one filler at a time, so that one block at a time is being filled
};

Queue& TheQueue() {
    // Left to the process's exit: a housekeeping thread may still drain it then.
    static FreedWithLibrary<Queue> queue(new Queue);
    return *queue;
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// Brings a block into RAM without changing what it holds (advised for large pages first where it
// is laid out for them): the audio thread may be writing to it already. Where the kernel cannot
// fill a range on request, the pages come in as they are written.
void Fill(const Queue::Block& block) {
    if (block.pages == Pages::kLarge) madvise(block.memory, block.length, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
    madvise(block.memory, block.length, MADV_POPULATE_WRITE);
#endif
}
#endif

void Enqueue(void* memory, std::size_t length, Pages pages) {
    Queue& queue = TheQueue();
    std::lock_guard<std::mutex> guard(queue.mutex);
    queue.blocks.push_back({memory, length, GetTimeInSeconds(), pages});
}

}  // namespace

void QueueForFilling(void* memory, std::size_t length) { Enqueue(memory, length, Pages::kSmall); }

void TakeOffFillingQueue(void* memory) {
    Queue& queue = TheQueue();
    std::unique_lock<std::mutex> guard(queue.mutex);
    auto& blocks = queue.blocks;
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(), [memory](const Queue::Block& b) { return b.memory == memory; }),
                 blocks.end());
    queue.filled.wait(guard, [&] { return queue.filling != memory; });
}

void* AllocateForLargePages(std::size_t bytes) {
    if (bytes == 0) return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (Mapped(bytes)) {
        // A large page must start on its own boundary: map a page more than needed and give back
        // the parts either side of the aligned run.
        const std::size_t length = RoundedUp(bytes);
        void* mapped = mmap(nullptr, length + kLargePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
        if (aligned > start) munmap(mapped, aligned - start);
        const std::size_t after = (start + length + kLargePageBytes) - (aligned + length);
        if (after > 0) munmap(reinterpret_cast<void*>(aligned + length), after);
        void* memory = reinterpret_cast<void*>(aligned);
        // Small pages until filled, even where the system gives large ones to every mapping.
        madvise(memory, length, MADV_NOHUGEPAGE);
        try {
            Enqueue(memory, length, Pages::kLarge);
        } catch (...) {
            munmap(memory, length);
            throw;
        }
        ShowMappingToLeakChecker(memory, length);
        return memory;
    }
#endif
    return ::operator new(bytes);
}

void FreeForLargePages(void* memory, std::size_t bytes) {
    if (!memory) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (Mapped(bytes)) {
        TakeOffFillingQueue(memory);
        HideMappingFromLeakChecker(memory, RoundedUp(bytes));
        munmap(memory, RoundedUp(bytes));
        return;
    }
#endif
    ::operator delete(memory);
}

std::size_t LargePagesFootprint(std::size_t bytes) { return Mapped(bytes) ? RoundedUp(bytes) : bytes; }

std::size_t MakeLargePagesResident(double queuedBefore) {
    std::size_t taken = 0;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    Queue& queue = TheQueue();
    std::lock_guard<std::mutex> drainer(queue.draining);
    std::unique_lock<std::mutex> guard(queue.mutex);
    while (!queue.blocks.empty() && queue.blocks.front().queued < queuedBefore) {
        const Queue::Block block = queue.blocks.front();
        queue.blocks.erase(queue.blocks.begin());
        queue.filling = block.memory;
        // Filled unlocked: other instances allocate and free meanwhile.
        guard.unlock();
        Fill(block);
        guard.lock();
        queue.filling = nullptr;
        queue.filled.notify_all();
        ++taken;
    }
#else
    (void)queuedBefore;
#endif
    return taken;
}

double OldestLargePagesQueued() {
    Queue& queue = TheQueue();
    std::lock_guard<std::mutex> guard(queue.mutex);
    return queue.blocks.empty() ? 0.0 : queue.blocks.front().queued;
}

}  // namespace kiv
