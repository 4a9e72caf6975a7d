#include "adapters/vst3/kiv_vst3_run_loop_bridge.h"

using namespace Steinberg;

namespace kiv {

// Calls the engine while registered; a host that still holds the handler after it was
// unregistered (a dispatch already under way) reaches nothing.
class Vst3RunLoopBridge::FdHandler : public FObject, public Linux::IEventHandler {
public:
    FdHandler(void (*ready)(void*, int), void* readyContext) : ready_(ready), readyContext_(readyContext) {}
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override {
        if (ready_) ready_(readyContext_, fd);
    }
    /** No more calls into the engine. */
    void Cut() { ready_ = nullptr; }

    OBJ_METHODS(FdHandler, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(Linux::IEventHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    void (*ready_)(void*, int);
    void* readyContext_;
};

class Vst3RunLoopBridge::TimerHandler : public FObject, public Linux::ITimerHandler {
public:
    TimerHandler(void (*fired)(void*), void* firedContext) : fired_(fired), firedContext_(firedContext) {}
    void PLUGIN_API onTimer() override {
        if (fired_) fired_(firedContext_);
    }
    /** No more calls into the engine. */
    void Cut() { fired_ = nullptr; }

    OBJ_METHODS(TimerHandler, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(Linux::ITimerHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    void (*fired_)(void*);
    void* firedContext_;
};

Vst3RunLoopBridge::Vst3RunLoopBridge(Linux::IRunLoop* loop) : loop_(loop) {
    table_.context = this;
    table_.addFdHandler = &AddFdHandler;
    table_.removeFdHandler = &RemoveFdHandler;
    table_.addTimer = &AddTimer;
    table_.removeTimer = &RemoveTimer;
}

Vst3RunLoopBridge::~Vst3RunLoopBridge() { RemoveAll(); }

void Vst3RunLoopBridge::RemoveAll() {
    while (!fdHandlers_.empty()) RemoveFdHandler(this, fdHandlers_.begin()->first);
    while (!timerHandlers_.empty()) RemoveTimer(this, timerHandlers_.begin()->first);
}

intptr_t Vst3RunLoopBridge::AddFdHandler(void* context, int fd, void (*ready)(void*, int), void* readyContext) {
    auto& bridge = *static_cast<Vst3RunLoopBridge*>(context);
    if (!ready || fd < 0) return 0;
    IPtr<FdHandler> handler = owned(new FdHandler(ready, readyContext));
    if (bridge.loop_->registerEventHandler(handler, fd) != kResultOk) return 0;
    const intptr_t handle = bridge.nextHandle_++;
    bridge.fdHandlers_.emplace(handle, handler);
    return handle;
}

void Vst3RunLoopBridge::RemoveFdHandler(void* context, intptr_t handle) {
    auto& bridge = *static_cast<Vst3RunLoopBridge*>(context);
    const auto found = bridge.fdHandlers_.find(handle);
    if (found == bridge.fdHandlers_.end()) return;
    IPtr<FdHandler> handler = found->second;
    bridge.fdHandlers_.erase(found);
    handler->Cut();
    bridge.loop_->unregisterEventHandler(handler);
}

intptr_t Vst3RunLoopBridge::AddTimer(void* context, uint32_t milliseconds, void (*fired)(void*), void* firedContext) {
    auto& bridge = *static_cast<Vst3RunLoopBridge*>(context);
    if (!fired || milliseconds == 0) return 0;
    IPtr<TimerHandler> handler = owned(new TimerHandler(fired, firedContext));
    if (bridge.loop_->registerTimer(handler, Linux::TimerInterval(milliseconds)) != kResultOk) return 0;
    const intptr_t handle = bridge.nextHandle_++;
    bridge.timerHandlers_.emplace(handle, handler);
    return handle;
}

void Vst3RunLoopBridge::RemoveTimer(void* context, intptr_t handle) {
    auto& bridge = *static_cast<Vst3RunLoopBridge*>(context);
    const auto found = bridge.timerHandlers_.find(handle);
    if (found == bridge.timerHandlers_.end()) return;
    IPtr<TimerHandler> handler = found->second;
    bridge.timerHandlers_.erase(found);
    handler->Cut();
    bridge.loop_->unregisterTimer(handler);
}

}  // namespace kiv
