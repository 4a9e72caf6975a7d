/* A failed C allocation inside a plug-in library gets one more try, from memory kept for it.
 *
 * The archives a plug-in library links were written for a program that dies when memory runs
 * out: the GUI framework's arrays, strings and images write through the null that malloc, calloc
 * or realloc hand back, and its callers are often destructors and message-thread callbacks where
 * no exception may pass. In a host's process that would end the host. Each plug-in library is
 * linked with --wrap for the malloc family (cmake/Plugin.cmake), so every such call from its own
 * code and from the archives linked into it comes here first: a call that fails frees the
 * reserve, address space taken when the library is loaded, and tries once more. The host's own
 * calls and the other libraries in the process are untouched.
 *
 * The reserve is mapped and unmapped directly, never taken from malloc: freeing a block of this
 * size to malloc would raise the C library's dynamic mmap threshold for the whole process to the
 * block's size, so that the host's own large blocks (a few MiB) came from its heap from then on
 * instead of their own mappings, and went back to the system differently.
 *
 * A teardown (the GUI framework's shutdown as the last instance closes) cannot be refused: while
 * a thread is in one, its C allocations are served from memory set aside with the library, and
 * from the heap (with the reserve's retry) only once that is spent. Elsewhere a C allocation whose
 * second try fails too is served from that memory as well, while it lasts: the framework writes
 * through the null (its message queue as a message is posted, its arrays in destructors).
 *
 * Once the reserve is spent, what made room for one allocation may not make room for the next:
 * the library's GUI side stops making editors until the reserve can be taken again
 * (kiv_allocation_reserve_refill, asked on a thread that may allocate). The audio thread never
 * allocates, so it never comes here.
 */
#define _GNU_SOURCE
#include "platform/kiv_allocation_reserve.h"

#include <errno.h>
#include <stdatomic.h>
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

/* Room for what the framework asks for in one go (its arrays and strings, an editor's image at its
 * own size), and little enough address space that several libraries in a host whose address space
 * is limited do not bring its end nearer: 16 MiB each made a two-library host under a 200 MB
 * limit fail sooner. */
enum { kReserveBytes = 4 << 20 };

void __real_free(void* block);
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
int __real_posix_memalign(void** out, size_t alignment, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
void* __real_memalign(size_t alignment, size_t size);
char* __real_strdup(const char* text);
char* __real_strndup(const char* text, size_t size);

static _Atomic(void*) gReserve;
/* How often the reserve was given up since the library was loaded. */
static atomic_long gReleases;

/* The reserve holds address space, which is what a limited process runs out of, and costs no
 * memory: its pages can never be touched (no access) and are not counted against the system's
 * commit limit (no reserve of swap). */
static void* MapReserve(void) {
    void* block = mmap(NULL, kReserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? NULL : block;
}

static void UnmapReserve(void* block) {
    if (block != NULL) munmap(block, kReserveBytes);
}

/* Taken before any other initialiser of the library (the lowest priority runs first), so that
 * the framework's own file-scope objects have it. A reserve that cannot be taken here is taken
 * by the first refill that can. */
__attribute__((constructor(101))) static void TakeReserveAtLoad(void) { kiv_allocation_reserve_refill(); }

__attribute__((destructor(101))) static void FreeReserveAtUnload(void) { UnmapReserve(atomic_exchange(&gReserve, NULL)); }

int kiv_allocation_reserve_release(void) {
    void* block = atomic_exchange(&gReserve, NULL);
    if (block == NULL) return 0;
    UnmapReserve(block);
    atomic_fetch_add(&gReleases, 1);
    return 1;
}

int kiv_allocation_reserve_refill(void) {
    if (atomic_load(&gReserve) != NULL) return 1;
    void* block = MapReserve();
    if (block == NULL) return 0;
    void* none = NULL;
    if (!atomic_compare_exchange_strong(&gReserve, &none, block)) UnmapReserve(block);
    return 1;
}

int kiv_allocation_reserve_held(void) { return atomic_load(&gReserve) != NULL; }

/* The library's own memory: what the framework's shutdown asks for (a few arrays of pointers,
 * copied as it deletes its objects) is served from here first, so that the last instance's close
 * takes nothing from the process's heap and no failure there can reach the framework; and anywhere
 * an allocation whose second try failed, which the framework would write through. Zero pages of the
 * library's own, which cost nothing until a teardown needs them; each block starts with its size,
 * for a realloc. Blocks are taken one after the other and the memory is used again from its start
 * once every block taken was given back (the framework frees its copies as the shutdown ends);
 * a block kept for good keeps what follows it taken too. */
enum { kTeardownBytes = 256 << 10, kTeardownAlignment = 16 };
static _Alignas(kTeardownAlignment) unsigned char gTeardownMemory[kTeardownBytes];
static size_t gTeardownUsed;    /* under gTeardownLock */
static size_t gTeardownLive;    /* blocks taken and not given back, under gTeardownLock */
static atomic_flag gTeardownLock = ATOMIC_FLAG_INIT;

static void LockTeardownMemory(void) {
    while (atomic_flag_test_and_set_explicit(&gTeardownLock, memory_order_acquire)) {
    }
}

static void UnlockTeardownMemory(void) { atomic_flag_clear_explicit(&gTeardownLock, memory_order_release); }

/* The threads in a teardown, by their ids: a thread-local of a library loaded late is made by the
 * dynamic loader at the thread's first use, with an allocation of its own, which must not be the
 * one that fails. A thread that finds every slot taken goes without. */
enum { kTeardownThreads = 8 };
static _Atomic(unsigned long) gTeardownThread[kTeardownThreads];
static int gTeardownDepth[kTeardownThreads];   /* each written by its slot's thread only */

static int TeardownSlot(unsigned long self) {
    for (int i = 0; i < kTeardownThreads; ++i)
        if (atomic_load(&gTeardownThread[i]) == self) return i;
    return -1;
}

static int InTeardown(void) { return TeardownSlot((unsigned long)pthread_self()) >= 0; }

void kiv_allocation_reserve_teardown(int entering) {
    const unsigned long self = (unsigned long)pthread_self();
    const int slot = TeardownSlot(self);
    if (slot >= 0) {
        if (entering) ++gTeardownDepth[slot];
        else if (--gTeardownDepth[slot] == 0) atomic_store(&gTeardownThread[slot], 0UL);
        return;
    }
    if (!entering) return;
    for (int i = 0; i < kTeardownThreads; ++i) {
        unsigned long none = 0;
        if (atomic_compare_exchange_strong(&gTeardownThread[i], &none, self)) {
            gTeardownDepth[i] = 1;
            return;
        }
    }
}

static int FromTeardownMemory(const void* block) {
    const unsigned char* at = (const unsigned char*)block;
    return at >= gTeardownMemory && at < gTeardownMemory + kTeardownBytes;
}

/* A block of the memory set aside: inside a teardown, or anywhere (anyThread) for an allocation
 * that failed even after the reserve was given up, whose null the framework would write through
 * (its message queue's list as a message is posted, its arrays as components come and go). Null
 * when the memory set aside is spent. */
static void* OwnBlock(size_t size, int anyThread) {
    if (size > kTeardownBytes || (!anyThread && !InTeardown())) return NULL;
    const size_t need = (size + 2 * kTeardownAlignment - 1) & ~(size_t)(kTeardownAlignment - 1);
    unsigned char* block = NULL;
    LockTeardownMemory();
    if (gTeardownUsed + need <= kTeardownBytes) {
        block = gTeardownMemory + gTeardownUsed;
        gTeardownUsed += need;
        ++gTeardownLive;
    }
    UnlockTeardownMemory();
    if (block == NULL) return NULL;
    *(size_t*)block = size;
    return block + kTeardownAlignment;
}

static void FreeTeardownBlock(void) {
    LockTeardownMemory();
    if (gTeardownLive > 0 && --gTeardownLive == 0) gTeardownUsed = 0;
    UnlockTeardownMemory();
}

static size_t TeardownBlockSize(const void* block) {
    return *(const size_t*)((const unsigned char*)block - kTeardownAlignment);
}

/* The teardown's blocks are the library's own: the C library never sees them. */
void __wrap_free(void* block) {
    if (block != NULL && FromTeardownMemory(block)) {
        FreeTeardownBlock();
        return;
    }
    __real_free(block);
}

long kiv_allocation_reserve_releases(void) { return atomic_load(&gReleases); }

/* After a failure the retry runs whether this call freed the reserve or another thread's did
 * a moment before: either way there may be room now. errno is left as the last try set it. */
void* __wrap_malloc(size_t size) {
    void* block = OwnBlock(size, 0);
    if (block != NULL) return block;
    block = __real_malloc(size);
    if (block != NULL || size == 0) return block;
    kiv_allocation_reserve_release();
    block = __real_malloc(size);
    return block != NULL ? block : OwnBlock(size, 1);
}

void* __wrap_calloc(size_t count, size_t size) {
    void* block = NULL;
    if (count != 0 && size != 0 && count <= ((size_t)-1) / size && (block = OwnBlock(count * size, 0)) != NULL) {
        memset(block, 0, count * size);   /* the memory is used again */
        return block;
    }
    block = __real_calloc(count, size);
    if (block != NULL || count == 0 || size == 0) return block;
    kiv_allocation_reserve_release();
    block = __real_calloc(count, size);
    if (block != NULL || count > ((size_t)-1) / size) return block;
    block = OwnBlock(count * size, 1);
    if (block != NULL) memset(block, 0, count * size);
    return block;
}

/* A teardown block moves to another teardown block inside a teardown, else to the C library's
 * heap when it can; the old one is given back once it is copied (as realloc, it stays the
 * caller's when it cannot be moved). */
static void* MoveTeardownBlock(void* block, size_t size) {
    if (size == 0) {
        FreeTeardownBlock();
        return NULL;
    }
    void* moved = OwnBlock(size, 0);
    if (moved == NULL) moved = __real_malloc(size);
    if (moved == NULL) {
        kiv_allocation_reserve_release();
        moved = __real_malloc(size);
    }
    if (moved == NULL) moved = OwnBlock(size, 1);
    if (moved == NULL) return NULL;
    const size_t had = TeardownBlockSize(block);
    memcpy(moved, block, had < size ? had : size);
    FreeTeardownBlock();
    return moved;
}

void* __wrap_realloc(void* block, size_t size) {
    if (block != NULL && FromTeardownMemory(block)) return MoveTeardownBlock(block, size);
    if (block == NULL && size != 0) {
        void* fresh = OwnBlock(size, 0);
        if (fresh != NULL) return fresh;
    }
    void* moved = __real_realloc(block, size);
    if (moved != NULL || size == 0) return moved;
    /* A block made smaller already has the room asked for: kept as it is, it is the answer (the
     * framework shrinks its arrays as components go, in destructors, and writes through a null). */
    if (block != NULL && size <= malloc_usable_size(block)) return block;
    kiv_allocation_reserve_release();
    moved = __real_realloc(block, size);
    if (moved != NULL) return moved;
    /* As realloc: the block stays the caller's when it cannot be moved. */
    moved = OwnBlock(size, 1);
    if (moved != NULL && block != NULL) {
        const size_t had = malloc_usable_size(block);
        memcpy(moved, block, had < size ? had : size);
        __real_free(block);
    }
    return moved;
}

int __wrap_posix_memalign(void** out, size_t alignment, size_t size) {
    const int result = __real_posix_memalign(out, alignment, size);
    if (result != ENOMEM) return result;
    kiv_allocation_reserve_release();
    return __real_posix_memalign(out, alignment, size);
}

void* __wrap_aligned_alloc(size_t alignment, size_t size) {
    void* block = __real_aligned_alloc(alignment, size);
    if (block != NULL || errno != ENOMEM) return block;
    kiv_allocation_reserve_release();
    return __real_aligned_alloc(alignment, size);
}

void* __wrap_memalign(size_t alignment, size_t size) {
    void* block = __real_memalign(alignment, size);
    if (block != NULL || errno != ENOMEM) return block;
    kiv_allocation_reserve_release();
    return __real_memalign(alignment, size);
}

char* __wrap_strdup(const char* text) {
    char* copy = __real_strdup(text);
    if (copy != NULL) return copy;
    kiv_allocation_reserve_release();
    return __real_strdup(text);
}

char* __wrap_strndup(const char* text, size_t size) {
    char* copy = __real_strndup(text, size);
    if (copy != NULL) return copy;
    kiv_allocation_reserve_release();
    return __real_strndup(text, size);
}
