#include "support/failing_allocator.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <execinfo.h>
#include <link.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// The sanitizer's, when the process has one (this file itself is built without it).
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using MemalignFn = void* (*)(size_t, size_t);
using PosixMemalignFn = int (*)(void**, size_t, size_t);
using NewFn = void* (*)(size_t);
using NewAlignedFn = void* (*)(size_t, std::align_val_t);

using FreeFn = void (*)(void*);

struct Next {
    FreeFn free = nullptr;
    MallocFn malloc = nullptr;
    CallocFn calloc = nullptr;
    ReallocFn realloc = nullptr;
    MemalignFn memalign = nullptr;
    MemalignFn alignedAlloc = nullptr;
    PosixMemalignFn posixMemalign = nullptr;
    NewFn newSingle = nullptr;
    NewFn newArray = nullptr;
    NewAlignedFn newAligned = nullptr;
    NewAlignedFn newArrayAligned = nullptr;
};

Next gNext;
std::atomic<bool> gResolved{false};
std::atomic<bool> gResolving{false};
std::atomic<bool> gArmed{false};
std::atomic<bool> gCFamilyToo{false};
std::atomic<long> gCount{0};
std::atomic<long> gArmingThreadCount{0};
std::atomic<long> gArmingThread{0};
std::atomic<long> gFailAt{0};
std::atomic<long> gFailRun{1};
std::atomic<bool> gHit{false};
thread_local int tInsideNew = 0;   // operator new's own malloc underneath is not a second allocation

// The code of the libraries whose own allocations are neither counted nor failed.
constexpr int kMostSparedRanges = 32;
struct CodeRange {
    uintptr_t start = 0, end = 0;
};
CodeRange gSpared[kMostSparedRanges];
std::atomic<int> gSparedCount{0};

bool Spared(const void* caller) {
    const auto at = reinterpret_cast<uintptr_t>(caller);
    const int count = gSparedCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (at >= gSpared[i].start && at < gSpared[i].end) return true;
    return false;
}

// What dlsym allocates while the real functions are looked up comes from here and is never freed.
alignas(std::max_align_t) char gBootstrap[1 << 16];
std::atomic<size_t> gBootstrapUsed{0};

void* BootstrapAllocate(size_t size) {
    size = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    const size_t at = gBootstrapUsed.fetch_add(size);
    return at + size <= sizeof gBootstrap ? gBootstrap + at : nullptr;
}

template <class F>
F Lookup(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void Resolve() {
    if (gResolved.load(std::memory_order_acquire)) return;
    gResolving.store(true);
    gNext.free = Lookup<FreeFn>("free");
    gNext.malloc = Lookup<MallocFn>("malloc");
    gNext.calloc = Lookup<CallocFn>("calloc");
    gNext.realloc = Lookup<ReallocFn>("realloc");
    gNext.memalign = Lookup<MemalignFn>("memalign");
    gNext.alignedAlloc = Lookup<MemalignFn>("aligned_alloc");
    gNext.posixMemalign = Lookup<PosixMemalignFn>("posix_memalign");
    gNext.newSingle = Lookup<NewFn>("_Znwm");
    gNext.newArray = Lookup<NewFn>("_Znam");
    gNext.newAligned = Lookup<NewAlignedFn>("_ZnwmSt11align_val_t");
    gNext.newArrayAligned = Lookup<NewAlignedFn>("_ZnamSt11align_val_t");
    gResolving.store(false);
    gResolved.store(true, std::memory_order_release);
}

__attribute__((constructor)) void ResolveEarly() { Resolve(); }

bool CountAndCheck();
std::atomic<long> gSparedCounted{0};

std::atomic<bool> gTellWhere{false};
std::atomic<bool> gEachSaysWhere{false};
thread_local int tSayingWhere = 0;

// QV_ALLOCATIONS_SAY_WHERE=1: each counted allocation's stack, kept in fixed storage as it is
// made (printing then would slow the phase and change what its threads do) and written on
// standard error at the disarming, to find what a phase allocates. The unwinder is loaded at
// arming, so keeping a stack allocates nothing itself.
constexpr int kMostKeptStacks = 4096, kKeptFrames = 40;
struct KeptStack {
    const char* kind;
    long thread;
    int depth;
    void* frames[kKeptFrames];
};
KeptStack gKeptStacks[kMostKeptStacks];
std::atomic<int> gKeptCount{0};

void SayWhere(const char* kind) {
    if (!gEachSaysWhere.load(std::memory_order_relaxed) || tSayingWhere > 0) return;
    const int at = gKeptCount.fetch_add(1);
    if (at >= kMostKeptStacks) return;
    ++tSayingWhere;
    KeptStack& kept = gKeptStacks[at];
    kept.kind = kind;
    kept.thread = long(gettid());
    kept.depth = backtrace(kept.frames, kKeptFrames);
    --tSayingWhere;
}

void WriteKeptStacks() {
    const int count = gKeptCount.exchange(0);
    for (int i = 0; i < count && i < kMostKeptStacks; ++i) {
        char line[96];
        const int n = snprintf(line, sizeof line, "-- allocation (%s), thread %ld:\n", gKeptStacks[i].kind, gKeptStacks[i].thread);
        if (n > 0) (void)!write(2, line, size_t(n));
        backtrace_symbols_fd(gKeptStacks[i].frames, gKeptStacks[i].depth, 2);
    }
}

// Called as the chosen allocation is failed: a debugger's breakpoint shows where it was asked for,
// and with QV_FAIL_SAYS_WHERE=1 a sanitizer's build prints the stack on standard error.
extern "C" __attribute__((noinline, used)) void QvAllocationFailedHere() {
    asm volatile("");
    if (gTellWhere.load() && __sanitizer_print_stack_trace) __sanitizer_print_stack_trace();
}

// True when this allocation is the one to fail.
bool FailThisOne(const char* kind) {
    if (!gArmed.load(std::memory_order_relaxed) || tInsideNew > 0) return false;
    SayWhere(kind);
    return CountAndCheck();
}

// For the C library's allocations, counted only when they were asked for too and made by code
// that is not spared.
bool FailThisCOne(const void* caller) {
    if (!gCFamilyToo.load(std::memory_order_relaxed) || !gArmed.load(std::memory_order_relaxed)) return false;
    if (Spared(caller)) {
        if (tInsideNew == 0) {
            SayWhere("C, of a spared library");
            gSparedCounted.fetch_add(1, std::memory_order_relaxed);
        }
        return false;
    }
    return FailThisOne("C");
}

// The functions whose allocations are counted apart (CountApartWithin).
constexpr int kMostApartRanges = 16;
CodeRange gApart[kMostApartRanges];
std::atomic<int> gApartCount{0};
std::atomic<long> gWithinCount{0};
thread_local int tLookingApart = 0;

bool StackPassesApart() {
    const int count = gApartCount.load(std::memory_order_acquire);
    if (count == 0 || tLookingApart > 0) return false;
    ++tLookingApart;
    void* frames[64];
    const int depth = backtrace(frames, 64);
    --tLookingApart;
    for (int f = 0; f < depth; ++f) {
        const auto at = reinterpret_cast<uintptr_t>(frames[f]);
        for (int i = 0; i < count; ++i)
            if (at >= gApart[i].start && at < gApart[i].end) return true;
    }
    return false;
}

bool CountAndCheck() {
    const long n = gCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (StackPassesApart()) gWithinCount.fetch_add(1, std::memory_order_relaxed);
    if (long(gettid()) == gArmingThread.load(std::memory_order_relaxed))
        gArmingThreadCount.fetch_add(1, std::memory_order_relaxed);
    const long at = gFailAt.load(std::memory_order_relaxed);
    if (at <= 0 || n < at || n >= at + gFailRun.load(std::memory_order_relaxed)) return false;
    gHit.store(true);
    QvAllocationFailedHere();
    return true;
}

bool FromBootstrap(const void* p) {
    return static_cast<const char*>(p) >= gBootstrap && static_cast<const char*>(p) < gBootstrap + sizeof gBootstrap;
}

bool Bootstrapping() { return gResolving.load() && !gResolved.load(); }

struct InsideNew {
    InsideNew() { ++tInsideNew; }
    ~InsideNew() { --tInsideNew; }
};

void* NewWith(NewFn next, MallocFn fallback, size_t size) {
    if (FailThisOne("C++")) throw std::bad_alloc();
    InsideNew inside;
    if (next) return next(size);
    if (void* p = fallback(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* NewAlignedWith(NewAlignedFn next, size_t size, std::align_val_t alignment) {
    if (FailThisOne("C++")) throw std::bad_alloc();
    InsideNew inside;
    return next(size, alignment);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(size_t size) {
    if (Bootstrapping()) return BootstrapAllocate(size);
    Resolve();
    if (FailThisCOne(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    return gNext.malloc(size);
}

__attribute__((visibility("default"))) void free(void* p) {
    if (!p || FromBootstrap(p)) return;
    Resolve();
    gNext.free(p);
}

__attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
    if (Bootstrapping()) return BootstrapAllocate(count * size);   // static storage: already zero
    Resolve();
    if (FailThisCOne(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    return gNext.calloc(count, size);
}

__attribute__((visibility("default"))) void* realloc(void* p, size_t size) {
    Resolve();
    // Freeing through realloc is no allocation that could fail, and neither is a block made no
    // larger than the room it has: the C library keeps such a block where it is, splitting off
    // what is left, and cannot fail (the framework's arrays shrink so as their elements go, in
    // destructors). Every realloc that may need new room is counted.
    if (p && size == 0) return gNext.realloc(p, size);
    if (p && !FromBootstrap(p) && size <= malloc_usable_size(p)) return gNext.realloc(p, size);
    if (FailThisCOne(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    return gNext.realloc(p, size);
}

__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size) {
    Resolve();
    if (FailThisCOne(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    return gNext.memalign(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) {
    Resolve();
    if (FailThisCOne(__builtin_return_address(0))) {
        errno = ENOMEM;
        return nullptr;
    }
    return gNext.alignedAlloc(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment, size_t size) {
    Resolve();
    if (FailThisCOne(__builtin_return_address(0))) return ENOMEM;
    return gNext.posixMemalign(out, alignment, size);
}

}  // extern "C"

__attribute__((visibility("default"))) void* operator new(size_t size) { return NewWith(gNext.newSingle, gNext.malloc, size); }
__attribute__((visibility("default"))) void* operator new[](size_t size) { return NewWith(gNext.newArray, gNext.malloc, size); }
__attribute__((visibility("default"))) void* operator new(size_t size, std::align_val_t alignment) { return NewAlignedWith(gNext.newAligned, size, alignment); }
__attribute__((visibility("default"))) void* operator new[](size_t size, std::align_val_t alignment) {
    return NewAlignedWith(gNext.newArrayAligned, size, alignment);
}
__attribute__((visibility("default"))) void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
__attribute__((visibility("default"))) void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace testsupport {

void ArmAllocationFailure(long nth, FailedAllocations kinds, long run) {
    Resolve();
    const char* where = std::getenv("QV_FAIL_SAYS_WHERE");
    gTellWhere.store(where && *where == '1');
    const char* each = std::getenv("QV_ALLOCATIONS_SAY_WHERE");
    gEachSaysWhere.store(each && *each == '1');
    if (gEachSaysWhere.load()) {
        void* frame[1];
        backtrace(frame, 1);   // loads the unwinder now
    }
    gSparedCounted.store(0);
    gCFamilyToo.store(kinds == FailedAllocations::kEvery);
    gHit.store(false);
    gCount.store(0);
    gArmingThreadCount.store(0);
    gWithinCount.store(0);
    gArmingThread.store(long(gettid()));
    gFailRun.store(run < 1 ? 1 : run);
    gFailAt.store(nth);
    gArmed.store(true);
}

bool DisarmAllocationFailure() {
    gArmed.store(false);
    if (gEachSaysWhere.load()) WriteKeptStacks();
    return gHit.load();
}

long CountedAllocations() { return gCount.load(); }

long CountedOnArmingThread() { return gArmingThreadCount.load(); }

long CountedWithin() { return gWithinCount.load(); }

namespace {

int OpenLoadedFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return -1;
    char line[4096];
    int found = -1;
    while (found < 0 && std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0, offset = 0;
        int name = 0;
        if (std::sscanf(line, "%lx-%lx %*s %lx %*s %*s %n", &start, &end, &offset, &name) < 3 || offset != 0) continue;
        if (std::strncmp(line + name, path, std::strlen(path)) != 0) continue;
        char mapped[64];
        std::snprintf(mapped, sizeof mapped, "/proc/self/map_files/%lx-%lx", start, end);
        found = open(mapped, O_RDONLY | O_CLOEXEC);
    }
    std::fclose(maps);
    return found;
}

}  // namespace

bool CountApartWithin(const char* library, const char* symbolPart) {
    {
        void* frame[1];
        backtrace(frame, 1);   // loads the unwinder now
    }
    struct Search {
        const char* library;
        const char* part;
        int found;
    } search{library, symbolPart, gApartCount.load()};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, s->library)) return 0;
            // The function symbols of the file's own table (local ones too), read from the file,
            // or through its mapping when the file is gone (a private copy removed once loaded).
            const int fd = OpenLoadedFile(info->dlpi_name);
            if (fd < 0) return 0;
            struct stat st {};
            void* map = fstat(fd, &st) == 0 ? mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
            close(fd);
            if (map == MAP_FAILED) return 0;
            const auto* bytes = static_cast<const char*>(map);
            const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(bytes);
            const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(bytes + header->e_shoff);
            for (int i = 0; i < header->e_shnum; ++i) {
                if (sections[i].sh_type != SHT_SYMTAB) continue;
                const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(bytes + sections[i].sh_offset);
                const char* names = bytes + sections[sections[i].sh_link].sh_offset;
                const size_t n = sections[i].sh_size / sizeof(ElfW(Sym));
                for (size_t k = 0; k < n && s->found < kMostApartRanges; ++k) {
                    if (ELF64_ST_TYPE(symbols[k].st_info) != STT_FUNC || symbols[k].st_size == 0) continue;
                    if (!std::strstr(names + symbols[k].st_name, s->part)) continue;
                    gApart[s->found].start = info->dlpi_addr + symbols[k].st_value;
                    gApart[s->found].end = gApart[s->found].start + symbols[k].st_size;
                    ++s->found;
                }
            }
            munmap(map, size_t(st.st_size));
            return 0;
        },
        &search);
    const bool found = search.found > gApartCount.load();
    gApartCount.store(search.found, std::memory_order_release);
    return found;
}

long SparedAllocations() { return gSparedCounted.load(); }

void SpareLibraries(const char* const* names, int count) {
    // Under the address sanitizer the C library's own allocations are spared too: the sanitizer
    // asks it for each new thread's stack (and more) and ends the process when that fails, which
    // says nothing of our code. The plain build's sweep fails them.
    const char* withLibc[kMostSparedRanges];
    if (dlsym(RTLD_DEFAULT, "__asan_init") != nullptr && count < kMostSparedRanges) {
        for (int i = 0; i < count; ++i) withLibc[i] = names[i];
        withLibc[count++] = "/libc.so.6";
        names = withLibc;
    }
    struct Search {
        const char* const* names;
        int count;
        int found;
    } search{names, count, 0};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            bool named = false;
            for (int i = 0; i < s->count && info->dlpi_name; ++i) named = named || std::strstr(info->dlpi_name, s->names[i]);
            if (!named) return 0;
            for (int h = 0; h < info->dlpi_phnum && s->found < kMostSparedRanges; ++h) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[h];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
                gSpared[s->found].start = info->dlpi_addr + segment.p_vaddr;
                gSpared[s->found].end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
                ++s->found;
            }
            return 0;
        },
        &search);
    gSparedCount.store(search.found, std::memory_order_release);
}

}  // namespace testsupport
