// The host tool's audio loop is paced to real time: each block ends one block's time after the
// one before (so the blocks of a second take a second), and a loop that fell behind starts
// afresh instead of racing through what it missed. Times are given, not measured.
#include <gtest/gtest.h>

#include <chrono>

#include "tools/vst2_host/real_time_pacer.h"

using kiv::vst2host::RealTimePacer;
using Clock = RealTimePacer::Clock;
using std::chrono::microseconds;

TEST(RealTimePacer, BlocksEndOneBlockApartAndALoopFarBehindStartsAfresh) {
    RealTimePacer pacer(480, 48000.0);   // 10 ms blocks
    ASSERT_EQ(pacer.Period(), std::chrono::milliseconds(10));
    const Clock::time_point t0{std::chrono::seconds(100)};
    struct Step {
        const char* what;
        Clock::time_point now;       // when the block was processed
        Clock::time_point expected;  // when the loop wakes for the next one
    } steps[] = {
        {"the first block starts the schedule", t0, t0 + microseconds(10000)},
        {"a fast block waits for its time", t0 + microseconds(10100), t0 + microseconds(20000)},
        {"a late block is made up for", t0 + microseconds(25000), t0 + microseconds(30000)},
        {"behind by less than the limit: no sleep, the schedule holds", t0 + microseconds(60000),
         t0 + microseconds(40000)},
        {"far behind: the schedule starts again from now", t0 + microseconds(200000), t0 + microseconds(210000)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(pacer.NextWake(step.now), step.expected);
    }
    // A second of blocks at 44.1 kHz is scheduled over a second.
    RealTimePacer cd(441, 44100.0);
    Clock::time_point wake{};
    for (int block = 0; block < 100; ++block) wake = cd.NextWake(wake);
    EXPECT_EQ(wake, Clock::time_point{} + std::chrono::seconds(1));
}
