// A host's UI run loop for tests: descriptors watched with poll() and millisecond timers, run
// by the thread that made it. It notes every call that comes from another thread, so a test can
// tell that a plug-in kept to the host's UI thread.
#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace testsupport {

class PollRunLoop {
public:
    using Handle = intptr_t;

    /** Watches fd for reading; ready runs on the owner thread inside RunOnce. */
    Handle AddFd(int fd, std::function<void(int)> ready) {
        NoteThread();
        const Handle handle = next_++;
        fds_[handle] = {fd, std::move(ready)};
        return handle;
    }
    void RemoveFd(Handle handle) {
        NoteThread();
        fds_.erase(handle);
    }
    /** Runs fired every `milliseconds` inside RunOnce. */
    Handle AddTimer(uint32_t milliseconds, std::function<void()> fired) {
        NoteThread();
        const Handle handle = next_++;
        const auto period = std::chrono::milliseconds(milliseconds);
        timers_[handle] = {period, Clock::now() + period, std::move(fired)};
        return handle;
    }
    void RemoveTimer(Handle handle) {
        NoteThread();
        timers_.erase(handle);
    }

    /** Waits at most timeoutMs for a ready descriptor or a due timer and runs what is due.
     *  Handlers may add and remove registrations, their own included. */
    void RunOnce(int timeoutMs) {
        NoteThread();
        std::vector<pollfd> polled;
        std::vector<Handle> handles;
        for (const auto& [handle, watch] : fds_) {
            polled.push_back({watch.fd, POLLIN, 0});
            handles.push_back(handle);
        }
        const auto now = Clock::now();
        for (const auto& [handle, timer] : timers_) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(timer.due - now).count();
            timeoutMs = int(std::clamp<long long>(wait, 0, timeoutMs));
        }
        if (::poll(polled.data(), nfds_t(polled.size()), timeoutMs) > 0) {
            for (size_t i = 0; i < polled.size(); ++i) {
                if (polled[i].revents == 0) continue;
                const auto found = fds_.find(handles[i]);
                if (found == fds_.end()) continue;   // removed by an earlier handler
                const auto ready = found->second.ready;
                ++fdCalls;
                ready(polled[i].fd);
            }
        }
        std::vector<Handle> due;
        for (const auto& [handle, timer] : timers_)
            if (timer.due <= Clock::now()) due.push_back(handle);
        for (Handle handle : due) {
            const auto found = timers_.find(handle);
            if (found == timers_.end()) continue;
            found->second.due = Clock::now() + found->second.period;
            const auto fired = found->second.fired;
            ++timerCalls;
            fired();
        }
    }

    size_t FdCount() const { return fds_.size(); }
    size_t TimerCount() const { return timers_.size(); }
    /** Whether every registration and run so far came from the thread that made the loop. */
    bool OnlyOwnerThread() const { return !foreignCall_.load(); }

    int fdCalls = 0;      ///< descriptor handlers run so far
    int timerCalls = 0;   ///< timer handlers run so far

private:
    using Clock = std::chrono::steady_clock;
    struct Watch {
        int fd;
        std::function<void(int)> ready;
    };
    struct Timer {
        Clock::duration period;
        Clock::time_point due;
        std::function<void()> fired;
    };

    void NoteThread() {
        if (std::this_thread::get_id() != owner_) foreignCall_ = true;
    }

    const std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<bool> foreignCall_{false};
    std::map<Handle, Watch> fds_;
    std::map<Handle, Timer> timers_;
    Handle next_ = 1;
};

}  // namespace testsupport
