/*
 * Calls back on a thread of its own, counting each period from the end of the previous call, until
 * Stop sets the flag and joins.
 */
#include "platform/kiv_timer.h"

#include <chrono>

namespace kiv {

void PeriodicTimer::Start(int periodMs, std::function<void()> callback) {
    Stop();
    stop_ = false;
    thread_ = std::thread([this, periodMs, callback = std::move(callback)] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!cv_.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return stop_; })) {
            // Unlocked during the callback, so that Stop can set the flag meanwhile.
            lock.unlock();
            callback();
            lock.lock();
        }
    });
}

void PeriodicTimer::Stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace kiv
