// A lock owned by one object: made with its owner and deleted with it, so the members' order
// says when it goes.
#pragma once

#include "platform/kiv_threads.h"

namespace kiv {

class OwnedLock {
public:
    OwnedLock() : lock_(CriticalSectionNew()) {}
    ~OwnedLock() { CriticalSectionDelete(lock_); }
    OwnedLock(const OwnedLock&) = delete;
    OwnedLock& operator=(const OwnedLock&) = delete;

    // The lock, for ScopedLock, ScopedTryLock and the CriticalSection functions; never null.
    Lock Get() const { return lock_; }

private:
    Lock lock_;
};

}  // namespace kiv
