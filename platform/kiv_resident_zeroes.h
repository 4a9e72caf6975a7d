// Zeroed memory whose pages are all in RAM when it is handed out. A large block the audio thread
// writes all over would otherwise have its pages faulted in one by one: by the zeroing while an
// instance opens, each fault an exception into the kernel (in a forked or virtualised process, a
// copy or a TLB shoot-down besides), or later on the audio thread. Here a large block comes from
// the system zeroed and filled in by one call; a small one comes from the heap.
#pragma once

#include <cstddef>

namespace kiv {

// Allocates bytes of zeroes (throws std::bad_alloc); 0 bytes gives null. Call off the audio thread.
void* AllocateResidentZeroes(std::size_t bytes);
// Frees what AllocateResidentZeroes gave for the same bytes; null is ignored.
void FreeResidentZeroes(void* memory, std::size_t bytes);

// The allocator of containers whose elements are all zero bits when fresh (they still write
// their own zeroes: that pass costs no page fault).
template <class T>
struct ResidentZeroesAllocator {
    using value_type = T;

    ResidentZeroesAllocator() = default;
    template <class U>
    ResidentZeroesAllocator(const ResidentZeroesAllocator<U>&) {}

    T* allocate(std::size_t n) { return static_cast<T*>(AllocateResidentZeroes(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { FreeResidentZeroes(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const ResidentZeroesAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const ResidentZeroesAllocator<U>&) const { return false; }
};

}  // namespace kiv
