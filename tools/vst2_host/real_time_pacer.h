// Paces a loop of audio blocks to real time: the host tool's audio thread processes a block, then
// sleeps until the time that block stands for has passed, as an audio device would make it wait.
// A loop that falls behind (a slow block, a stop in a debugger) starts afresh from now rather than
// rushing through the blocks it missed.
#pragma once

#include <chrono>
#include <thread>

namespace kiv::vst2host {

class RealTimePacer {
public:
    using Clock = std::chrono::steady_clock;
    /** Blocks further behind than this many are not made up for. */
    static constexpr int kMaxBlocksBehind = 4;

    /** A pacer for blocks of `frames` at `sampleRate` (at least one frame, a rate above 0). */
    RealTimePacer(long long frames, double sampleRate)
        : period_(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(double(frames > 0 ? frames : 1) / (sampleRate > 0.0 ? sampleRate : 44100.0)))) {}

    /** How long one block lasts. */
    Clock::duration Period() const { return period_; }

    /** The time the block just processed ends, given the time now: the loop sleeps until then.
     *  The first call starts the schedule at `now`. */
    Clock::time_point NextWake(Clock::time_point now) {
        if (!started_ || now - next_ > period_ * kMaxBlocksBehind) {
            next_ = now;
            started_ = true;
        }
        next_ += period_;
        return next_;
    }

    /** Sleeps until the block just processed has lasted its time. */
    void Wait() { std::this_thread::sleep_until(NextWake(Clock::now())); }

private:
    Clock::duration period_;
    Clock::time_point next_{};
    bool started_ = false;
};

}  // namespace kiv::vst2host
