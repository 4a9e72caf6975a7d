// Counts the C library's allocations (malloc, calloc, realloc) made on the calling thread, for
// the tests that check an audio path reaches none: the test support's counter sees operator new
// only, while formatting and the dynamic linker call malloc directly.
//
// Include it in exactly one source file of a test program: it defines the program's malloc,
// calloc and realloc, which come first in the global scope and so also see the calls of the
// libraries the program loads. The sanitizers bring their own malloc; under them nothing is
// defined and QV_COUNTS_MALLOC is 0, so a test skips its count.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_COUNTS_MALLOC 0
#else
#define QV_COUNTS_MALLOC 1
#endif

#if QV_COUNTS_MALLOC
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace testsupport {
namespace malloc_counter {
inline thread_local bool tCounting = false;
inline thread_local std::uint64_t tCalls = 0;
}  // namespace malloc_counter

// Starts counting the calling thread's malloc, calloc and realloc calls from zero.
inline void StartCountingMalloc() {
    malloc_counter::tCalls = 0;
    malloc_counter::tCounting = true;
}
// Stops counting and returns the calls counted since the start.
inline std::uint64_t StopCountingMalloc() {
    malloc_counter::tCounting = false;
    return malloc_counter::tCalls;
}
}  // namespace testsupport

extern "C" void* malloc(std::size_t size) noexcept {
    if (testsupport::malloc_counter::tCounting) ++testsupport::malloc_counter::tCalls;
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    if (testsupport::malloc_counter::tCounting) ++testsupport::malloc_counter::tCalls;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, std::size_t size) noexcept {
    if (testsupport::malloc_counter::tCounting) ++testsupport::malloc_counter::tCalls;
    return __libc_realloc(block, size);
}
#endif
