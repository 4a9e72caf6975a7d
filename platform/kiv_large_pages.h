// Memory laid out for the system's large pages (2 MiB). A block that the audio thread writes
// through slot by slot (a long delay line) otherwise takes a page fault, an exception into the
// kernel, every 4 KiB: a line of ten seconds faults a thousand times during its first pass, each
// one costly in a virtualised process. Advised for large pages, each 2 MiB comes into RAM at once
// with one write made while allocating, where the system hands large pages out (else only that
// 4 KiB does, and the rest fault in one by one as before). Contents are unspecified until
// written, as with new[].
#pragma once

#include <cstddef>

namespace kiv {

// Allocates bytes (throws std::bad_alloc); 0 bytes gives null. Call off the audio thread.
void* AllocateForLargePages(std::size_t bytes);
// Frees what AllocateForLargePages gave for the same bytes; null is ignored.
void FreeForLargePages(void* memory, std::size_t bytes);
// The large page size the blocks are laid out for.
constexpr std::size_t kLargePageBytes = std::size_t(2) << 20;

}  // namespace kiv
