// How many parameter values and definitions were stored in one place (a storage, or a
// controller's own cache of plain values); each store is counted after it is made. A reader that
// finds the counts of what it reads as they were before its last look at the values finds them as
// it left them; stores made for another plug-in instance in the process count elsewhere.
#pragma once

#include <atomic>
#include <cstdint>

class ParameterWriteCount {
public:
    ParameterWriteCount() = default;
    ParameterWriteCount(const ParameterWriteCount&) = delete;
    ParameterWriteCount& operator=(const ParameterWriteCount&) = delete;

    // Any thread: the stores counted so far.
    uint64_t Read() const { return count_.load(std::memory_order_acquire); }
    // Any thread: counts one store just made.
    void NoteWrite() { count_.fetch_add(1, std::memory_order_acq_rel); }

private:
    std::atomic<uint64_t> count_{0};
};
