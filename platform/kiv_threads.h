// Threads, recursive locks and a monotonic clock for the whole code base.
// Every lock is held by pointer; a null lock is a valid "no lock" for all operations.
#pragma once

#include <cstdint>

namespace kiv {

struct CriticalSection;   // opaque; recursive
using Lock = CriticalSection*;
struct ThreadHandleRec;
using ThreadHandle = ThreadHandleRec*;
using ThreadFunction = void (*)(void* argument);

void SleepMilliseconds(int milliseconds);

ThreadHandle StartThread(ThreadFunction function, void* argument);
// Waits up to timeoutMs for the thread to end. A thread cannot be killed safely here, so one
// that does not end in time is left running detached, with one line on stderr.
// Returns true when the thread ended within the wait. The handle is freed either way.
bool JoinOrKillThread(ThreadHandle thread, int timeoutMs = 5000);

Lock CriticalSectionNew();
void CriticalSectionEnter(Lock lock);
bool CriticalSectionTryEnter(Lock lock);
void CriticalSectionLeave(Lock lock);
// Whether the calling thread is inside the lock (false for a null lock).
bool CriticalSectionHeldByThisThread(Lock lock);
void CriticalSectionDelete(Lock lock);
void CriticalSectionDeleteAndClear(Lock& lock);

// Monotonic seconds since an arbitrary origin.
double GetTimeInSeconds();

// Scoped holder: enters on construction (when not null), leaves on every exit path.
class ScopedLock {
public:
    explicit ScopedLock(Lock lock) : lock_(lock) { CriticalSectionEnter(lock_); }
    ~ScopedLock() { ReleaseHeldCriticalSection(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
private:
    void ReleaseHeldCriticalSection() { if (lock_) CriticalSectionLeave(lock_); lock_ = nullptr; }
    Lock lock_;
};

// Try-once holder for the audio side: never waits; leaves only what it took.
class ScopedTryLock {
public:
    explicit ScopedTryLock(Lock lock) : lock_(lock), taken_(CriticalSectionTryEnter(lock)) {}
    ~ScopedTryLock() { if (lock_ && taken_) CriticalSectionLeave(lock_); }
    bool Taken() const { return taken_; }
    ScopedTryLock(const ScopedTryLock&) = delete;
    ScopedTryLock& operator=(const ScopedTryLock&) = delete;
private:
    Lock lock_;
    bool taken_;
};

}  // namespace kiv
