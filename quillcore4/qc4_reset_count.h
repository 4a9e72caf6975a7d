// How many DSP resets happened in the process: a reset marks every parameter changed, which the
// engine's end-of-block bookkeeping must then clear. An engine that leaves that bookkeeping out
// for inputs it knows unchanged reads this count to tell that no reset came in between.
#pragma once

#include <atomic>
#include <cstdint>

namespace qc4 {

namespace detail {
extern std::atomic<uint64_t> resetCount;   // raised by ModuleBase::ResetBase after its marks
}  // namespace detail

// Any thread: the number of ModuleBase resets so far (shared by every engine in the process).
inline uint64_t ResetCount() noexcept { return detail::resetCount.load(std::memory_order_acquire); }

}  // namespace qc4
