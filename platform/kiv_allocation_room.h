// Room for a burst of allocations: the library's reserve, held as the burst starts.
//
// A failed allocation frees the reserve and is tried once more (kiv_allocation_reserve.h); once
// it is spent, the next failure has nothing to fall back on, and the GUI framework writes
// through the null it gets. Frames stop while the reserve cannot be taken again; work that makes
// thousands of the framework's objects in one message (an editor's racks, panel by panel) asks
// for it before it starts and before each piece, and stops whole where it cannot be had.
#pragma once

#include <new>

#include "platform/kiv_allocation_reserve.h"

namespace kiv {

/// Thrown where a burst of allocations would have started without the reserve: nothing of the
/// burst was made by then. A std::bad_alloc, so that code that stops on one stops on this.
class AllocationRoomRefused : public std::bad_alloc {
public:
    /// The text a report of it gives.
    const char* what() const noexcept override { return "no room for the allocations ahead (memory runs out)"; }
};

/// True when the library's reserve is held, taken again here if it was spent; always true in a
/// program without one. Any thread but the audio thread (it may allocate).
inline bool AllocationRoomHeld() { return kiv_allocation_reserve_refill == nullptr || kiv_allocation_reserve_refill() != 0; }

/// Throws AllocationRoomRefused unless AllocationRoomHeld(). Any thread but the audio thread.
inline void RequireAllocationRoom() {
    if (!AllocationRoomHeld()) throw AllocationRoomRefused();
}

}  // namespace kiv
