#include "platform/kiv_threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/kiv_entry_guard.h"
#include "platform/kiv_library_unload.h"
#include "platform/kiv_thread_locale.h"

namespace kiv {

struct CriticalSection {
    std::recursive_mutex mutex;
    std::atomic<bool> scripts{false};        // MarkScriptsLock
    std::atomic<std::thread::id> owner{};    // the holding thread; written by the holder only
    // The holder's alone:
    int depth = 0;                           // its entries
    int scriptsDepth = 0;                    // those that opened a scripts' locale scope
};

namespace {

// Just after the holder took the mutex.
void Entered(Lock lock) {
    if (lock->depth++ == 0) lock->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    if (lock->scripts.load()) {
        ++lock->scriptsDepth;
        EnterScriptsLocale();
    }
}

// Just before the holder gives the mutex back. Counting the scopes by the lock's own entries
// keeps them balanced even for holds that began before the lock was marked.
void Leaving(Lock lock) {
    if (lock->scriptsDepth > 0) {
        --lock->scriptsDepth;
        LeaveScriptsLocale();
    }
    if (--lock->depth == 0) lock->owner.store(std::thread::id(), std::memory_order_relaxed);
}

}  // namespace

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
        // An exception leaving a thread would end the host's process: it ends this thread only.
        GuardEntryVoid("a thread of the plug-in", [&] { function(argument); });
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
        // It runs the library's code still: a host's unload must not unmap it.
        KeepLibraryMapped();
        thread->thread.detach();
    }
    return finished;
}

Lock CriticalSectionNew() { return new CriticalSection; }

void CriticalSectionEnter(Lock lock) {
    if (!lock) return;
    lock->mutex.lock();
    Entered(lock);
}

bool CriticalSectionTryEnter(Lock lock) {
    if (!lock || !lock->mutex.try_lock()) return false;
    Entered(lock);
    return true;
}

void CriticalSectionLeave(Lock lock) {
    if (!lock) return;
    Leaving(lock);
    lock->mutex.unlock();
}

bool CriticalSectionHeldByThisThread(Lock lock) {
    // Only this thread stores its own id there, so a stale read can never show it.
    return lock && lock->owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void MarkScriptsLock(Lock lock) {
    if (!lock) return;
    lock->scripts.store(true);
    // This thread's holds from before the mark switch now (the others' cannot be reached).
    if (lock->owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    while (lock->scriptsDepth < lock->depth) {
        ++lock->scriptsDepth;
        EnterScriptsLocale();
    }
}

bool IsScriptsLock(Lock lock) { return lock && lock->scripts.load(); }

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
