// Counts the system calls one thread makes, for the tests that check an audio path makes none:
// a kernel filter (seccomp) on that thread alone holds each of its calls until a supervising
// thread has seen it, counted it while counting is on, and let it go on, so the watched thread
// runs exactly as it would have, only slower in each call. The clock reads (served by the vDSO
// without entering the kernel where the clock source allows it), thread exit and the
// sanitizers' own runtime pass the filter uncounted.
//
// The filter cannot be removed: give the watched work a thread of its own, which takes the
// filter with it when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

// What one watched stretch counted.
struct SyscallCount {
    static constexpr size_t kKept = 8;
    uint64_t calls = 0;       // system calls made while counting
    int numbers[kKept] = {};  // the first kKept of them, by number
    // "none", or the calls and the numbers kept ("3 calls: 202 (futex), 1 (write)").
    std::string Text() const;
};

// Puts the filter on the calling thread, for the rest of its life; false, with the reason in
// why, where the kernel refuses it.
bool WatchSyscallsOfThisThread(std::string* why);

// Starts counting the calling thread's system calls from zero (it must be watched).
void StartCountingSyscalls();
// Stops counting and returns what was counted since the start.
SyscallCount StopCountingSyscalls();

}  // namespace testsupport
