/* The memory a plug-in library keeps so that one failed allocation of its code or of the archives
 * it links is tried again instead of handing a null (or an exception) to code that cannot take one
 * (platform/kiv_allocation_reserve.c). One reserve per library; every function here is safe on
 * any thread but the audio thread. Only the plug-in libraries have them (cmake/Plugin.cmake): in
 * another program (the standalone, tests) they are null, so code shared with those asks first. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Frees the reserve; 1 when this call freed it, 0 when it was already spent. */
int kiv_allocation_reserve_release(void) __attribute__((weak));
/* Takes the reserve again when it is spent; 1 when it is held afterwards. */
int kiv_allocation_reserve_refill(void) __attribute__((weak));
/* 1 while the reserve is held. */
int kiv_allocation_reserve_held(void) __attribute__((weak));
/* How often the reserve was given up since the library was loaded. */
long kiv_allocation_reserve_releases(void) __attribute__((weak));
/* Enters (1) or leaves (0) a teardown on the calling thread, nested: while in one, a C allocation
 * is served from memory set aside with the library, and from the heap only once that is spent.
 * For the framework's own shutdown, whose arrays write through a failed allocation's null and
 * which the last instance's close runs: it then takes nothing from the process's heap. */
void kiv_allocation_reserve_teardown(int entering) __attribute__((weak));

#ifdef __cplusplus
}

namespace kiv {

/** The calling thread's teardown (kiv_allocation_reserve_teardown) for the scope's life; nothing
 *  in a program without the reserve. */
class ScopedAllocationTeardown {
public:
    ScopedAllocationTeardown() noexcept {
        if (kiv_allocation_reserve_teardown) kiv_allocation_reserve_teardown(1);
    }
    ~ScopedAllocationTeardown() {
        if (kiv_allocation_reserve_teardown) kiv_allocation_reserve_teardown(0);
    }
    ScopedAllocationTeardown(const ScopedAllocationTeardown&) = delete;
    ScopedAllocationTeardown& operator=(const ScopedAllocationTeardown&) = delete;
};

}  // namespace kiv
#endif
