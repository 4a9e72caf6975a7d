#include "platform/kiv_threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace kiv {

struct CriticalSection {
    std::recursive_mutex mutex;
};

struct ThreadHandleRec {
    std::thread thread;
    // Shared with the running thread so a detached thread can still signal safely.
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool finished = false;
    };
    std::shared_ptr<Done> done = std::make_shared<Done>();
};

void SleepMilliseconds(int milliseconds) {
    if (milliseconds <= 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ThreadHandle StartThread(ThreadFunction function, void* argument) {
    auto handle = std::make_unique<ThreadHandleRec>();
    std::shared_ptr<ThreadHandleRec::Done> done = handle->done;
    handle->thread = std::thread([function, argument, done]() {
        function(argument);
        std::lock_guard<std::mutex> guard(done->mutex);
        done->finished = true;
        done->cv.notify_all();
    });
    return handle.release();
}

bool JoinOrKillThread(ThreadHandle thread, int timeoutMs) {
    if (!thread) return true;
    const std::unique_ptr<ThreadHandleRec> owned(thread);
    bool finished;
    {
        std::unique_lock<std::mutex> guard(thread->done->mutex);
        finished = thread->done->cv.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                             [&] { return thread->done->finished; });
    }
    if (finished) {
        thread->thread.join();
    } else {
        std::fprintf(stderr, "JoinOrKillThread: thread did not end within %d ms; leaving it detached\n",
                     timeoutMs);
        thread->thread.detach();
    }
    return finished;
}

Lock CriticalSectionNew() { return new CriticalSection; }

void CriticalSectionEnter(Lock lock) {
    if (lock) lock->mutex.lock();
}

bool CriticalSectionTryEnter(Lock lock) { return lock ? lock->mutex.try_lock() : false; }

void CriticalSectionLeave(Lock lock) {
    if (lock) lock->mutex.unlock();
}

void CriticalSectionDelete(Lock lock) { delete lock; }

void CriticalSectionDeleteAndClear(Lock& lock) {
    CriticalSectionDelete(lock);
    lock = nullptr;
}

double GetTimeInSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace kiv
