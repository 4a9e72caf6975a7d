#include "platform/kiv_large_pages.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kiv {

namespace {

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

}  // namespace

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
        // Only advice: where it is refused the pages fault in one by one, as from the heap.
        madvise(memory, length, MADV_HUGEPAGE);
        // One write per large page takes each of them here, on the allocating thread: the
        // kernel's zeroing of 2 MiB (and any compaction to find them) must not fall on the audio
        // thread's first write.
        for (std::size_t offset = 0; offset < length; offset += kLargePageBytes)
            static_cast<volatile unsigned char*>(memory)[offset] = 0;
        return memory;
    }
#endif
    return ::operator new(bytes);
}

void FreeForLargePages(void* memory, std::size_t bytes) {
    if (!memory) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (Mapped(bytes)) {
        munmap(memory, RoundedUp(bytes));
        return;
    }
#endif
    ::operator delete(memory);
}

}  // namespace kiv
