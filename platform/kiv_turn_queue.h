// Turns that threads take in the order they asked for them. A std::mutex promises no order: a
// thread that gives it back and asks again at once usually takes it before one that has waited
// all along, so a thread that loads patch after patch can keep another waiting for many loads.
// A turn asked for while another thread holds one comes before every turn asked for later.
// Not for the audio thread: taking a turn waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kiv {

class TurnQueue {
public:
    TurnQueue() = default;
    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    // Waits until every turn asked for before this one was given back; at once when this thread
    // holds the turn already (it is then taken once more, and given back as often).
    void Take();
    // Gives back what this thread's Take took.
    void Give();
    // Threads waiting for their turn now (the holder not counted).
    size_t Waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable served_;
    uint64_t nextTicket_ = 0;        // the ticket the next thread to ask gets
    uint64_t serving_ = 0;           // the ticket whose thread holds the turn, or is due to
    std::thread::id holder_;         // none while nobody holds it
    size_t depth_ = 0;               // how many times the holder has taken it
};

// Holds a turn for its scope; with a null queue, nothing.
class ScopedTurn {
public:
    explicit ScopedTurn(TurnQueue* queue) : queue_(queue) {
        if (queue_) queue_->Take();
    }
    ~ScopedTurn() {
        if (queue_) queue_->Give();
    }
    ScopedTurn(const ScopedTurn&) = delete;
    ScopedTurn& operator=(const ScopedTurn&) = delete;

private:
    TurnQueue* queue_;
};

}  // namespace kiv
