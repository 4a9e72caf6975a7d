#include "platform/kiv_heap_prefault.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kiv {

namespace {

thread_local ScopedHeapPrefault* tActive = nullptr;

#if defined(__linux__)
#if !defined(MADV_POPULATE_WRITE)
constexpr int MADV_POPULATE_WRITE = 23;   // Linux 5.14; older kernels refuse it and nothing happens
#endif

char* ProgramBreak() {
    void* at = sbrk(0);
    return at == reinterpret_cast<void*>(-1) ? nullptr : static_cast<char*>(at);
}

// Fills [from, to) for writing without changing its contents; errors (an old kernel, a range the
// heap gave back meanwhile) leave the pages to come in as they are written.
void Fill(char* from, char* to) {
    const std::uintptr_t page = std::uintptr_t(getpagesize());
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}
#endif

}  // namespace

ScopedHeapPrefault::ScopedHeapPrefault() : outer_(tActive) {
#if defined(__linux__)
    // Where this thread's small blocks come from: below the break only when from its heap (other
    // allocator arenas and sanitizers' allocators map their memory far above it).
    void* probe = std::malloc(1);
    char* const brk = ProgramBreak();
    if (probe && brk && static_cast<char*>(probe) < brk) {
        lastBreak_ = brk;
        char* from = static_cast<char*>(probe);
        if (brk - from > std::ptrdiff_t(kTopWindow)) from = brk - kTopWindow;
        Fill(from, brk);
    }
    std::free(probe);
#endif
    tActive = this;
}

ScopedHeapPrefault::~ScopedHeapPrefault() { tActive = outer_; }

void ScopedHeapPrefault::Poll() {
#if defined(__linux__)
    ScopedHeapPrefault* scope = tActive;
    if (!scope || !scope->lastBreak_) return;
    char* const brk = ProgramBreak();
    if (!brk) return;
    if (brk > scope->lastBreak_) {
        // A growth beyond the heap's usual step holds a large block (a long delay line, once the
        // heap's mapping threshold has risen): its owner decides when its pages come in, so only
        // the unused top above it is filled.
        char* from = scope->lastBreak_;
        if (brk - from > std::ptrdiff_t(kTopWindow)) from = brk - kTopWindow;
        Fill(from, brk);
    }
    scope->lastBreak_ = brk;   // also after the heap gave memory back
#endif
}

}  // namespace kiv
