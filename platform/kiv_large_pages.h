// Memory laid out for the system's large pages (2 MiB). A block that the audio thread writes
// through slot by slot (a long delay line) otherwise takes a page fault, an exception into the
// kernel, every 4 KiB: a line of ten seconds faults a thousand times during its first pass, each
// one costly in a virtualised process. Advised for large pages, each 2 MiB comes into RAM at once,
// where the system hands large pages out (else 4 KiB at a time, as from the heap).
//
// Bringing a large page into RAM costs its zeroing and, where the system must first gather a
// free one, milliseconds of compaction: too much for the thread that opens an instance or loads
// a patch. So a block is handed out not yet resident and queued; MakeLargePagesResident, called
// by a housekeeping thread a little later, advises and fills the queued blocks. The wait keeps
// the filling (which holds the process's memory map) from running beside a patch load that
// follows at once, as a host's chunk follows an instance's first, empty patch, whose blocks are
// then freed unfilled. Until filled a block stays on small pages, so a write that comes first
// takes one 4 KiB fault, never a large page's. Contents are unspecified until written, as with
// new[].
//
// Smaller blocks that an effect writes all over once it plays (a reverb's lines) go through the
// same queue as zeroes on small pages (kiv_resident_zeroes.h, ZeroesResidency::kSoon): the
// instance's first patch, which the host's chunk replaces at once, then never brings them into
// RAM at all.
#pragma once

#include <cstddef>
#include <limits>

namespace kiv {

// Allocates bytes (throws std::bad_alloc); 0 bytes gives null. Call off the audio thread.
void* AllocateForLargePages(std::size_t bytes);
// Frees what AllocateForLargePages gave for the same bytes; null is ignored. Waits while
// MakeLargePagesResident is filling that block.
void FreeForLargePages(void* memory, std::size_t bytes);
// What AllocateForLargePages(bytes) holds once it has returned, address space and (when filled)
// RAM alike: whole large pages where the block is mapped, else the bytes themselves.
std::size_t LargePagesFootprint(std::size_t bytes);
// Queues a fresh mapping of small pages, length bytes from memory, to be filled with the large
// blocks but never advised for large pages (throws std::bad_alloc, leaving it unqueued).
void QueueForFilling(void* memory, std::size_t length);
// Takes a mapping off the queue, waiting while MakeLargePagesResident is filling it, so that its
// owner may unmap it; one not queued is ignored.
void TakeOffFillingQueue(void* memory);
// Any thread but the audio thread: brings the blocks queued before queuedBefore (a time of
// GetTimeInSeconds; all of them by default) into RAM, advising those of AllocateForLargePages
// for large pages, and keeps whatever was written to them meanwhile. Returns how many blocks it
// took from the queue.
std::size_t MakeLargePagesResident(double queuedBefore = std::numeric_limits<double>::infinity());
// When the block that has waited longest was queued (GetTimeInSeconds); 0 with none waiting.
double OldestLargePagesQueued();
// How long a housekeeping thread lets a block wait before it fills it, in seconds.
constexpr double kLargePagesFillDelay = 0.25;
// The large page size the blocks are laid out for.
constexpr std::size_t kLargePageBytes = std::size_t(2) << 20;

}  // namespace kiv
