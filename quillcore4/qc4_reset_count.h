// How many DSP resets one engine saw: a reset marks every parameter changed, which the engine's
// end-of-block bookkeeping must then clear. An engine that leaves that bookkeeping out for inputs
// it knows unchanged reads its own count to tell that no reset came in between; DSP objects of
// other engines in the process count elsewhere and never disturb it.
#pragma once

#include <atomic>
#include <cstdint>

namespace qc4 {

class ResetCounter {
public:
    ResetCounter() = default;
    ResetCounter(const ResetCounter&) = delete;
    ResetCounter& operator=(const ResetCounter&) = delete;

    // Any thread: the number of resets counted here so far.
    uint64_t Read() const noexcept { return count_.load(std::memory_order_acquire); }
    // Any thread, after a reset's marks: a count read later sees them.
    void NoteReset() noexcept { count_.fetch_add(1, std::memory_order_release); }

private:
    std::atomic<uint64_t> count_{0};
};

}  // namespace qc4
