// A window frame that offers the host's UI run loop (Linux::IRunLoop) as Linux hosts do, run
// by the test's own thread on poll(). It keeps a reference to each handler while registered.
#pragma once

#include <map>

#include "pluginterfaces/base/smartpointer.h"
#include "tests/support/poll_run_loop.h"
#include "tests/vst3/host/vst3_test_host.h"

namespace vst3test {

class RunLoopFrame : public PlugFrame, public Steinberg::Linux::IRunLoop {
public:
    /** The loop the test runs (RunOnce) on the thread that made the frame. */
    testsupport::PollRunLoop loop;

    /** Descriptors and timers registered now. */
    size_t Registrations() const { return handlers_.size() + timers_.size(); }

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override {
        return Register(handlers_, handler, [&](auto held) { return loop.AddFd(fd, [held](int ready) { held->onFDIsSet(ready); }); });
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override {
        return Unregister(handlers_, handler, [&](auto handle) { loop.RemoveFd(handle); });
    }
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override {
        if (milliseconds == 0) return Steinberg::kInvalidArgument;
        return Register(timers_, handler, [&](auto held) { return loop.AddTimer(uint32_t(milliseconds), [held] { held->onTimer(); }); });
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override {
        return Unregister(timers_, handler, [&](auto handle) { loop.RemoveTimer(handle); });
    }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop::iid)) {
            *obj = static_cast<Steinberg::Linux::IRunLoop*>(this);
            return Steinberg::kResultOk;
        }
        return PlugFrame::queryInterface(iid, obj);
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    template <class Handler>
    struct Registration {
        testsupport::PollRunLoop::Handle handle;
        Steinberg::IPtr<Handler> held;
    };
    template <class Handler>
    using Held = std::multimap<Handler*, Registration<Handler>>;

    // Holds a reference to the handler for as long as the loop calls it.
    template <class Handler, class Add>
    static Steinberg::tresult Register(Held<Handler>& registrations, Handler* handler, Add add) {
        if (!handler) return Steinberg::kInvalidArgument;
        Steinberg::IPtr<Handler> held(handler);
        registrations.emplace(handler, Registration<Handler>{add(held), held});
        return Steinberg::kResultOk;
    }
    // Every registration of the handler goes, as the interface asks.
    template <class Handler, class Remove>
    static Steinberg::tresult Unregister(Held<Handler>& registrations, Handler* handler, Remove remove) {
        const auto [first, last] = registrations.equal_range(handler);
        if (first == last) return Steinberg::kInvalidArgument;
        for (auto it = first; it != last; ++it) remove(it->second.handle);
        registrations.erase(first, last);
        return Steinberg::kResultOk;
    }

    Held<Steinberg::Linux::IEventHandler> handlers_;
    Held<Steinberg::Linux::ITimerHandler> timers_;
};

}  // namespace vst3test
