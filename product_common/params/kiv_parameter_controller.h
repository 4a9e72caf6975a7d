// The plug-in side of the parameter controller. The interface lives with the engine, which takes
// a controller (core/kiv_parameter_controller_interface.h); this adds the mark of an instance's
// real-time thread.
#pragma once

#include "core/kiv_parameter_controller_interface.h"

// The real-time thread of an instance: while a scope is open on a thread, controllers never
// call listeners there (a listener may run scripts under the Lua lock); they queue the
// notification for DeliverPendingNotifications instead. The audio callback opens one.
// The flag lives in the static thread-local block (initial-exec): in a dlopened library the
// default model has the C library malloc a thread's block on its first touch, which would be
// the first block of every new audio thread. One byte fits the surplus the C library keeps for
// libraries loaded later.
inline bool& KivRealtimeThreadFlag() {
    thread_local bool flag __attribute__((tls_model("initial-exec"))) = false;
    return flag;
}
inline bool KivIsRealtimeThread() { return KivRealtimeThreadFlag(); }

class KivRealtimeThreadScope {
public:
    KivRealtimeThreadScope() : previous_(KivRealtimeThreadFlag()) { KivRealtimeThreadFlag() = true; }
    ~KivRealtimeThreadScope() { KivRealtimeThreadFlag() = previous_; }
    KivRealtimeThreadScope(const KivRealtimeThreadScope&) = delete;
    KivRealtimeThreadScope& operator=(const KivRealtimeThreadScope&) = delete;

private:
    bool previous_;
};
