// Helpers shared by the tests: stderr capture and an allocation counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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

// Counts operator new calls made on the calling thread while counting is on.
void StartCountingAllocations();
uint64_t StopCountingAllocations();

}  // namespace testsupport
