// What a stretch of work leaves allocated, as the system sees it: the C library heap's blocks in
// use (its own figures, so every allocation function and its overhead are in) and the memory
// mapped by direct calls to mmap (large delay lines, memory laid out for large pages), less what
// was unmapped. Mapped bytes are address space: a page comes into RAM only as it is written, so
// what the work holds in RAM never exceeds what the meter reads, however long it plays.
//
// The heap's figures are the process's: meter on one thread while no other thread allocates.
// Include it in exactly one source file of a test program: it defines the program's mmap,
// mmap64 and munmap, which come first in the global scope and so see the calls of the libraries
// the program loads (the C library's own malloc maps through its internal entry and is counted
// by the heap's figures instead). The sanitizers bring their own allocator and watch mmap
// themselves; under them nothing is defined and QV_METERS_MEMORY is 0, so a test skips.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_METERS_MEMORY 0
#else
#define QV_METERS_MEMORY 1
#endif

#if QV_METERS_MEMORY
#include <malloc.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace testsupport {
namespace memory_meter {
// Bytes mapped less bytes unmapped by direct calls since the program started (whole pages).
inline std::atomic<int64_t> gMapped{0};

inline int64_t WholePages(size_t bytes) {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return int64_t((bytes + page - 1) / page * page);
}

inline void* Map(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    const long result = syscall(SYS_mmap, address, length, protection, flags, fd, offset);
    if (result != -1) gMapped.fetch_add(WholePages(length), std::memory_order_relaxed);
    return reinterpret_cast<void*>(result);
}
}  // namespace memory_meter

/// Bytes held now: the heap's blocks in use and the direct mappings. Only differences mean
/// anything.
inline int64_t MeteredBytesNow() {
    const struct mallinfo2 heap = mallinfo2();
    return int64_t(heap.uordblks + heap.hblkhd) + memory_meter::gMapped.load(std::memory_order_relaxed);
}

/// What a stretch of work left allocated: MeteredBytesNow at construction is its zero.
class MemoryMeter {
public:
    MemoryMeter() : start_(MeteredBytesNow()) {}
    /// Bytes allocated since construction and still held (negative when more was freed).
    int64_t Held() const { return MeteredBytesNow() - start_; }

private:
    int64_t start_;
};

}  // namespace testsupport

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
    return testsupport::memory_meter::Map(address, length, protection, flags, fd, offset);
}
extern "C" void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) noexcept {
    return testsupport::memory_meter::Map(address, length, protection, flags, fd, off_t(offset));
}
extern "C" int munmap(void* address, size_t length) noexcept {
    const long result = syscall(SYS_munmap, address, length);
    if (result == 0)
        testsupport::memory_meter::gMapped.fetch_sub(testsupport::memory_meter::WholePages(length),
                                                     std::memory_order_relaxed);
    return int(result);
}
#endif
