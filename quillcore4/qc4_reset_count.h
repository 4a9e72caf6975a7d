// How many DSP resets happened in the process: a reset marks every parameter changed, which the
// engine's end-of-block bookkeeping must then clear. An engine that leaves that bookkeeping out
// for inputs it knows unchanged reads this count to tell that no reset came in between.
#pragma once

#include <cstdint>

namespace qc4 {

// Any thread: the number of ModuleBase resets so far (shared by every engine in the process).
uint64_t ResetCount() noexcept;

}  // namespace qc4
