// Memory of our own mappings shown to a sanitizer's leak checker. The checker looks for pointers
// in the heap, the stacks and the loaded images only; a mapping of ours (a patch's state, its
// modules' blocks) may hold the only pointers to heap blocks, which it would then call leaked.
// Without a sanitizer in the process these do nothing.
#pragma once

#include <cstddef>

extern "C" void __lsan_register_root_region(const void* p, std::size_t size) __attribute__((weak));
extern "C" void __lsan_unregister_root_region(const void* p, std::size_t size) __attribute__((weak));

namespace kiv {

/** A mapping of `bytes` at `memory` is searched for pointers from now on. */
inline void ShowMappingToLeakChecker(const void* memory, std::size_t bytes) noexcept {
    if (__lsan_register_root_region) __lsan_register_root_region(memory, bytes);
}

/** The mapping shown with the same arguments is about to go. */
inline void HideMappingFromLeakChecker(const void* memory, std::size_t bytes) noexcept {
    if (__lsan_unregister_root_region) __lsan_unregister_root_region(memory, bytes);
}

}  // namespace kiv
