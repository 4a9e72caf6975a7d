// A thread owned by one object: started by it and joined at the latest when it goes, so the
// members' order says what the thread may still use while it ends.
#pragma once

#include "platform/kiv_threads.h"

namespace kiv {

class OwnedThread {
public:
    OwnedThread() = default;
    // Joins the thread (JoinOrKillThread with its 5000 ms wait).
    ~OwnedThread() { Join(); }
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Starts function(argument) on a new thread, after joining the one this object ran before.
    void Start(ThreadFunction function, void* argument) {
        Join();
        handle_ = StartThread(function, argument);
    }
    // Waits up to timeoutMs for the thread to end (JoinOrKillThread); true when it ended or
    // none ran. Afterwards this object holds no thread either way.
    bool Join(int timeoutMs = 5000) {
        ThreadHandle handle = handle_;
        handle_ = nullptr;
        return JoinOrKillThread(handle, timeoutMs);
    }
    // Whether a thread was started and not joined yet.
    bool Started() const { return handle_ != nullptr; }

private:
    ThreadHandle handle_ = nullptr;
};

}  // namespace kiv
