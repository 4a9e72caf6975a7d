/*
 * Gives out zeroed blocks by one of two routes, chosen from the byte count alone: a private
 * anonymous mapping for large ones, calloc for the rest. The route is not stored, so freeing and
 * footprint repeat the same size test and need the byte count used at allocation.
 */
#include "platform/kiv_resident_zeroes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "platform/kiv_large_pages.h"
#include "platform/kiv_leak_checker_roots.h"

namespace kiv {

namespace {

// From this size on a block is whole pages of its own: below it, the heap's slack is cheaper than
// the rounding up, and a few pages fault in quickly enough.
constexpr std::size_t kPagedFrom = 64 * 1024;

bool Paged(std::size_t bytes) {
#ifdef MAP_POPULATE
    return bytes >= kPagedFrom;
#else
    (void)bytes;
    return false;
#endif
}

}  // namespace

void* AllocateResidentZeroes(std::size_t bytes, ZeroesResidency residency) {
    if (bytes == 0) return nullptr;
#ifdef MAP_POPULATE
    if (Paged(bytes)) {
        const bool now = residency == ZeroesResidency::kNow;
        void* memory =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (now ? MAP_POPULATE : 0), -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        if (!now) {
            try {
                QueueForFilling(memory, bytes);
            } catch (...) {
                // The caller never gets the pointer when queueing throws, so the mapping is given
                // back here.
                munmap(memory, bytes);
                throw;
            }
        }
        ShowMappingToLeakChecker(memory, bytes);
        return memory;
    }
#endif
    void* memory = std::calloc(1, bytes);
    if (!memory) throw std::bad_alloc();
    return memory;
}

std::size_t ResidentZeroesFootprint(std::size_t bytes) {
    if (!Paged(bytes)) return bytes;
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 70000 bytes take 18 pages, 73728 bytes.
    return (bytes + page - 1) / page * page;
}

void FreeResidentZeroes(void* memory, std::size_t bytes, ZeroesResidency residency) {
    if (!memory) return;
    if (!Paged(bytes)) return std::free(memory);
    // Leaves the queue before the unmap, so that no filling reaches addresses already given back.
    if (residency == ZeroesResidency::kSoon) TakeOffFillingQueue(memory);
    HideMappingFromLeakChecker(memory, bytes);
    munmap(memory, bytes);
}

}  // namespace kiv
