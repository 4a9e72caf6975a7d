// A flag one thread sleeps on, with a deadline, and any thread raises without waiting. Not the
// audio thread: raising takes no lock but may make a wake-up system call.
#pragma once

#include <atomic>
#include <cstdint>

namespace kiv {

class WakeSignal {
public:
    WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Any thread but the audio thread, never waits: sets the flag and wakes the sleeper, if one
    // sleeps.
    void Raise();

    // The one sleeping thread: returns when the flag is raised (true) or when the monotonic clock
    // (GetTimeInSeconds) reaches deadline (false). The flag is lowered on return either way, so a
    // raise before the call ends the next sleep at once.
    bool SleepUntil(double deadline);

private:
    std::atomic<uint32_t> raised_{0};   // 1 while raised; the word the sleeper waits on
};

}  // namespace kiv
