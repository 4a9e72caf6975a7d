/*
 * Lends the host's run loop to the engine as a table of plain functions and a context pointer.
 * Adding wraps the engine's callback in a reference-counted handler, registers it with the loop
 * and returns a number as its handle; removing looks the handle up, cuts the handler off and
 * unregisters it. Descriptors and timers have separate maps but draw handles from one counter. The
 * destructor removes what is left, so the bridge has to outlive the engine's use of the table.
 */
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
    // Handed back unchanged with each call. Cut leaves it alone, since only ready_ is tested.
    void* readyContext_;
};

// The timer counterpart of FdHandler: after Cut, a late onTimer does nothing.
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
    // The table's functions are static and find the bridge through this pointer, so the object
    // must stay at its address while the table is in use.
    table_.context = this;
    table_.addFdHandler = &AddFdHandler;
    table_.removeFdHandler = &RemoveFdHandler;
    table_.addTimer = &AddTimer;
    table_.removeTimer = &RemoveTimer;
}

Vst3RunLoopBridge::~Vst3RunLoopBridge() { RemoveAll(); }

// Each pass erases the first entry, so begin() is read anew every time and the loops end when the
// maps are empty.
void Vst3RunLoopBridge::RemoveAll() {
    while (!fdHandlers_.empty()) RemoveFdHandler(this, fdHandlers_.begin()->first);
    while (!timerHandlers_.empty()) RemoveTimer(this, timerHandlers_.begin()->first);
}

namespace {

// Keeps the handler under a new handle once the host took it; 0 when the host refused.
template <class Handlers, class Handler>
intptr_t Keep(Handlers& handlers, intptr_t& nextHandle, const IPtr<Handler>& handler, tresult registered) {
    if (registered != kResultOk) return 0;
    // The counter only rises, so a removed handle is not given out again soon after. At 5, a
    // descriptor gets 5 and the next timer 6.
    const intptr_t handle = nextHandle++;
    handlers.emplace(handle, handler);
    return handle;
}

// Takes the handle's handler out, cut off from the engine; null for a handle not held.
template <class Handlers>
typename Handlers::mapped_type Forget(Handlers& handlers, intptr_t handle) {
    const auto found = handlers.find(handle);
    if (found == handlers.end()) return nullptr;
    // Copied before the erase, because the map may hold the last reference on this side.
    typename Handlers::mapped_type handler = found->second;
    handlers.erase(found);
    // Cut before the caller unregisters, so a call arriving in between no longer reaches the
    // engine.
    handler->Cut();
    return handler;
}

}  // namespace

intptr_t Vst3RunLoopBridge::AddFdHandler(void* context, int fd, void (*ready)(void*, int), void* readyContext) {
    auto& bridge = *static_cast<Vst3RunLoopBridge*>(context);
    if (!ready || fd < 0) return 0;
    // owned takes over the reference made by new; the map adds its own when Keep stores the
    // handler. If the host refuses, nothing is stored.
    IPtr<FdHandler> handler = owned(new FdHandler(ready, readyContext));
    return Keep(bridge.fdHandlers_, bridge.nextHandle_, handler, bridge.loop_->registerEventHandler(handler, fd));
}

void Vst3RunLoopBridge::RemoveFdHandler(void* context, intptr_t handle) {
    auto& bridge = *static_cast<Vst3RunLoopBridge*>(context);
    // The local reference keeps the handler alive through the unregister call. An unknown handle
    // gives null and the host is not called.
    if (auto handler = Forget(bridge.fdHandlers_, handle)) bridge.loop_->unregisterEventHandler(handler);
}

intptr_t Vst3RunLoopBridge::AddTimer(void* context, uint32_t milliseconds, void (*fired)(void*), void* firedContext) {
    auto& bridge = *static_cast<Vst3RunLoopBridge*>(context);
    // A zero interval is refused here and never reaches the host.
    if (!fired || milliseconds == 0) return 0;
    IPtr<TimerHandler> handler = owned(new TimerHandler(fired, firedContext));
    return Keep(bridge.timerHandlers_, bridge.nextHandle_, handler,
                bridge.loop_->registerTimer(handler, Linux::TimerInterval(milliseconds)));
}

void Vst3RunLoopBridge::RemoveTimer(void* context, intptr_t handle) {
    auto& bridge = *static_cast<Vst3RunLoopBridge*>(context);
    // Only the timer map is searched, so a descriptor's handle passed here finds nothing.
    if (auto handler = Forget(bridge.timerHandlers_, handle)) bridge.loop_->unregisterTimer(handler);
}

}  // namespace kiv
