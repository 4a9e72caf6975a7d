// A Lua state owned by the object that made it, closed under the state's lock when the owner goes.
#pragma once

#include <atomic>

#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_threads.h"

namespace kiv {

class OwnedLuaState {
public:
    // lock guards the state for its whole life; it must outlive this holder (declare the lock's
    // owner before this member).
    explicit OwnedLuaState(Lock lock) : lock_(lock) {}
    // Closes the state under its lock: scripts may still be reached from other threads until here.
    ~OwnedLuaState() { Close(); }
    OwnedLuaState(const OwnedLuaState&) = delete;
    OwnedLuaState& operator=(const OwnedLuaState&) = delete;

    // Any thread: the state once it is set, else null.
    lua_State* Get() const { return state_.load(); }
    // Under the lock, once: takes ownership of L.
    void Set(lua_State* L) { state_.store(L); }
    // The lock the state is closed under.
    Lock GetLock() const { return lock_; }
    // Closes the state now, under its lock; later calls do nothing.
    void Close() {
        if (lua_State* L = state_.exchange(nullptr)) {
            ScopedLock guard(lock_);
            CloseLuaState(L);
        }
    }

private:
    Lock lock_;
    std::atomic<lua_State*> state_{nullptr};
};

}  // namespace kiv
