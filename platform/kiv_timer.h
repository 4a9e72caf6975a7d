// A periodic timer on a thread of its own, for engine housekeeping that must run whatever the
// host pumps.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kiv {

class PeriodicTimer {
public:
    PeriodicTimer() = default;
    ~PeriodicTimer() { Stop(); }
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    void Start(int periodMs, std::function<void()> callback);
    // Returns after the callback has finished, if it was running. Never call it from the callback.
    void Stop();
    bool IsRunning() const { return thread_.joinable(); }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
};

}  // namespace kiv
