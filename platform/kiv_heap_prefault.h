// Bringing the heap's fresh pages into RAM in bulk while a large structure (a patch) is built.
//
// Building a patch writes about 1.5 MiB of small objects, nearly all on pages the process heap has
// just grown by. Each such page costs its first write a page fault; in a virtualised process that
// is about 12 µs, so the faults were most of an instance's opening. Brought in by one call per
// range the same pages cost about 7 µs each (1.4 µs to fill, the rest at the first write).
//
// While a scope is active on a thread, Poll (called between allocations, as each module voice is
// made) brings in whatever the heap has grown by since the last poll, and the scope's start
// brings in the heap's unused top. A growth larger than the heap's usual step holds a large block
// (a long delay line, once the heap's mapping threshold has risen past its size): only the unused
// top above it is brought in, so that the block's pages still come in when its owner writes them. Only the heap that grows at the program break is followed (the
// main thread's, where a host usually opens its instances); a thread whose small blocks come from
// elsewhere (an allocator arena of its own, a sanitizer's allocator) follows nothing. Filling a
// page of the heap never changes what it holds, so a poll that races with another thread's
// allocations, or fills pages nobody uses yet, costs only their memory, which the heap had already
// taken from the system. Any thread but the audio thread.
#pragma once

#include <cstddef>

namespace kiv {

class ScopedHeapPrefault {
public:
    // Starts following the heap on this thread and brings its unused top into RAM.
    ScopedHeapPrefault();
    // Stops following; an enclosing scope of the same thread follows again.
    ~ScopedHeapPrefault();
    ScopedHeapPrefault(const ScopedHeapPrefault&) = delete;
    ScopedHeapPrefault& operator=(const ScopedHeapPrefault&) = delete;

    // Brings what the heap has grown by since the last poll into RAM, when a scope is active on
    // this thread and follows the heap; otherwise nothing.
    static void Poll();
    // True when this scope follows the program break's heap.
    bool Following() const { return lastBreak_ != nullptr; }

    // How far below the break a scope's start, or a poll after a large growth, fills: the heap's
    // default top padding and a bit.
    static constexpr std::size_t kTopWindow = std::size_t(192) << 10;

private:
    char* lastBreak_ = nullptr;   // the break at the last poll; null when not following
    ScopedHeapPrefault* outer_ = nullptr;
};

}  // namespace kiv
