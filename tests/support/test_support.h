// Helpers shared by the tests: stderr capture and an allocation counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace testsupport {

// Captures everything written to file descriptor 2 while alive.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string Text();   // stops capturing (idempotent) and returns what was written
private:
    int savedFd_ = -1;
    int tmpFd_ = -1;
    std::string text_;
    bool done_ = false;
};

// Counts operator new calls made on the calling thread while counting is on.
void StartCountingAllocations();
uint64_t StopCountingAllocations();

}  // namespace testsupport
