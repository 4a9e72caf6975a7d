// Helpers shared by the tests: stderr capture and an allocation counter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// Captures everything written to one file descriptor while alive (the C library's buffered
// streams are flushed at both ends).
class FdCapture {
public:
    explicit FdCapture(int fd);
    ~FdCapture();
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;
    std::string Text();   // stops capturing (idempotent) and returns what was written
private:
    int fd_;
    int savedFd_ = -1;
    int tmpFd_ = -1;
    std::string text_;
    bool done_ = false;
};

// Captures everything written to file descriptor 2 while alive.
class StderrCapture : public FdCapture {
public:
    StderrCapture() : FdCapture(2) {}
};

// Captures everything written to file descriptor 1 while alive.
class StdoutCapture : public FdCapture {
public:
    StdoutCapture() : FdCapture(1) {}
};

// Waits until a condition another thread brings about holds; false when it never does (the
// deadline only keeps a broken build from hanging).
inline bool PollUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Counts operator new calls made on the calling thread while counting is on.
void StartCountingAllocations();
uint64_t StopCountingAllocations();
// Bytes the operator new calls of the last count asked for (frees not subtracted).
uint64_t CountedAllocationBytes();

// Makes the nth throwing operator new of the calling thread from now on throw std::bad_alloc, as
// an exhausted heap would; StopFailingAllocations ends that and says whether the nth was reached.
void FailAllocationOnThisThread(uint64_t nth);
bool StopFailingAllocations();

}  // namespace testsupport
