// The host's IRunLoop (offered by its IPlugFrame on Linux) handed to the engine as the private
// run-loop table: one event handler per descriptor and one timer handler per timer, each
// reference-counted as the SDK asks and unregistered from the loop when removed. Host UI thread.
#pragma once

#include <cstdint>
#include <map>

#include "base/source/fobject.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"
#include "product_common/vst2/kiv_wrapper_protocol.h"

namespace kiv {

class Vst3RunLoopBridge {
public:
    /** Bridges `loop` (a reference is kept while the bridge lives). */
    explicit Vst3RunLoopBridge(Steinberg::Linux::IRunLoop* loop);
    /** Removes every registration still made through the bridge. */
    ~Vst3RunLoopBridge();
    Vst3RunLoopBridge(const Vst3RunLoopBridge&) = delete;
    Vst3RunLoopBridge& operator=(const Vst3RunLoopBridge&) = delete;

    /** The table the engine registers through (lives as long as the bridge). */
    const protocol::HostRunLoopTable* Table() const { return &table_; }
    /** Unregisters every handler and timer from the host's loop. */
    void RemoveAll();
    /** Handlers and timers registered now. */
    size_t Registrations() const { return fdHandlers_.size() + timerHandlers_.size(); }

private:
    class FdHandler;
    class TimerHandler;

    static intptr_t AddFdHandler(void* context, int fd, void (*ready)(void*, int), void* readyContext);
    static void RemoveFdHandler(void* context, intptr_t handle);
    static intptr_t AddTimer(void* context, uint32_t milliseconds, void (*fired)(void*), void* firedContext);
    static void RemoveTimer(void* context, intptr_t handle);

    Steinberg::IPtr<Steinberg::Linux::IRunLoop> loop_;
    protocol::HostRunLoopTable table_{};
    std::map<intptr_t, Steinberg::IPtr<FdHandler>> fdHandlers_;
    std::map<intptr_t, Steinberg::IPtr<TimerHandler>> timerHandlers_;
    intptr_t nextHandle_ = 1;
};

}  // namespace kiv
