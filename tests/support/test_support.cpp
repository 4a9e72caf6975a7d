#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace {
thread_local bool tCounting = false;
thread_local uint64_t tAllocations = 0;
thread_local uint64_t tAllocatedBytes = 0;   // what the counted operator new calls asked for
thread_local uint64_t tFailAt = 0;     // the operator new of this thread to fail, 0 for none
thread_local uint64_t tFailSeen = 0;
thread_local bool tFailHit = false;
}

void* operator new(std::size_t size) {
    if (tCounting) {
        ++tAllocations;
        tAllocatedBytes += size;
    }
    if (tFailAt != 0 && ++tFailSeen == tFailAt) {
        tFailHit = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (tCounting) {
        ++tAllocations;
        tAllocatedBytes += size;
    }
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept {
    if (p && tCounting) ++tAllocations;   // a free on the audio side is as bad as an allocation
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
// Over-aligned objects (the modules' cache-line-aligned voices) are counted as well.
void* operator new(std::size_t size, std::align_val_t align) {
    if (tCounting) {
        ++tAllocations;
        tAllocatedBytes += size;
    }
    const std::size_t a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p, std::align_val_t) noexcept {
    if (p && tCounting) ++tAllocations;
    std::free(p);
}
void operator delete[](void* p, std::align_val_t align) noexcept { operator delete(p, align); }
void operator delete(void* p, std::size_t, std::align_val_t align) noexcept { operator delete(p, align); }
void operator delete[](void* p, std::size_t, std::align_val_t align) noexcept { operator delete(p, align); }

namespace testsupport {

void FailAllocationOnThisThread(uint64_t nth) {
    tFailSeen = 0;
    tFailHit = false;
    tFailAt = nth;
}

bool StopFailingAllocations() {
    tFailAt = 0;
    return tFailHit;
}

FdCapture::FdCapture(int fd) : fd_(fd) {
    std::fflush(nullptr);
    char name[] = "/tmp/qv_capture_XXXXXX";
    tmpFd_ = mkstemp(name);
    unlink(name);
    savedFd_ = dup(fd_);
    dup2(tmpFd_, fd_);
}

FdCapture::~FdCapture() { Text(); }

std::string FdCapture::Text() {
    if (!done_) {
        std::fflush(nullptr);
        dup2(savedFd_, fd_);
        close(savedFd_);
        lseek(tmpFd_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(tmpFd_, buf, sizeof buf)) > 0) text_.append(buf, size_t(n));
        close(tmpFd_);
        done_ = true;
    }
    return text_;
}

void StartCountingAllocations() {
    tAllocations = 0;
    tAllocatedBytes = 0;
    tCounting = true;
}

uint64_t StopCountingAllocations() {
    tCounting = false;
    return tAllocations;
}

uint64_t CountedAllocationBytes() { return tAllocatedBytes; }

}  // namespace testsupport

#if defined(__SANITIZE_ADDRESS__)
// The C library's newlocale keeps the list it makes of LOCPATH's folders (a few bytes, once for
// each locale a test loads from the folder it compiles a locale into): its allocation, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
#endif
