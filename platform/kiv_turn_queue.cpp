/*
 * Serves threads by ticket: Take draws a number and sleeps until serving_ reaches it, and the
 * holder's last Give moves serving_ on.
 */
#include "platform/kiv_turn_queue.h"

namespace kiv {

void TurnQueue::Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    if (depth_ > 0 && holder_ == self) {
        ++depth_;
        return;
    }
    const uint64_t ticket = nextTicket_++;
    served_.wait(lock, [&] { return serving_ == ticket; });
    holder_ = self;
    depth_ = 1;
}

void TurnQueue::Give() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (depth_ == 0 || holder_ != std::this_thread::get_id()) return;
    if (--depth_ > 0) return;
    holder_ = std::thread::id();
    ++serving_;
    // Wakes every waiter, as only the one with the matching ticket goes on.
    served_.notify_all();
}

size_t TurnQueue::Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // With nextTicket_ 5, serving_ 2 and a holder, 3 - 1 = 2 threads wait.
    return size_t(nextTicket_ - serving_) - (depth_ > 0 ? 1 : 0);
}

}  // namespace kiv
