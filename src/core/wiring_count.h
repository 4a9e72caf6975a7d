// How many times the producers that one engine's inputs pull have changed. An evaluation order
// worked out from the producers is stale once its engine's count has moved on; a wire edit in
// another engine of the process moves that engine's count only.
#pragma once

#include <atomic>
#include <cstdint>

namespace Quorvelander {

class WiringCount {
public:
    WiringCount() = default;
    WiringCount(const WiringCount&) = delete;
    WiringCount& operator=(const WiringCount&) = delete;

    // Any thread: the count so far (starts at 1, so that an order built from 0 is stale).
    uint64_t Read() const { return count_.load(std::memory_order_acquire); }
    // Any thread, after an input's producer changed.
    void NoteChange() { count_.fetch_add(1, std::memory_order_acq_rel); }

private:
    std::atomic<uint64_t> count_{1};
};

}  // namespace Quorvelander
