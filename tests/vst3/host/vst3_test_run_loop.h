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
        if (!handler) return Steinberg::kInvalidArgument;
        Steinberg::IPtr<Steinberg::Linux::IEventHandler> held(handler);
        const auto handle = loop.AddFd(fd, [held](int ready) { held->onFDIsSet(ready); });
        handlers_.emplace(handler, Registration<Steinberg::Linux::IEventHandler>{handle, held});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override {
        const auto [first, last] = handlers_.equal_range(handler);
        if (first == last) return Steinberg::kInvalidArgument;
        for (auto it = first; it != last; ++it) loop.RemoveFd(it->second.handle);
        handlers_.erase(first, last);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override {
        if (!handler || milliseconds == 0) return Steinberg::kInvalidArgument;
        Steinberg::IPtr<Steinberg::Linux::ITimerHandler> held(handler);
        const auto handle = loop.AddTimer(uint32_t(milliseconds), [held] { held->onTimer(); });
        timers_.emplace(handler, Registration<Steinberg::Linux::ITimerHandler>{handle, held});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override {
        const auto [first, last] = timers_.equal_range(handler);
        if (first == last) return Steinberg::kInvalidArgument;
        for (auto it = first; it != last; ++it) loop.RemoveTimer(it->second.handle);
        timers_.erase(first, last);
        return Steinberg::kResultOk;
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
    std::multimap<Steinberg::Linux::IEventHandler*, Registration<Steinberg::Linux::IEventHandler>> handlers_;
    std::multimap<Steinberg::Linux::ITimerHandler*, Registration<Steinberg::Linux::ITimerHandler>> timers_;
};

}  // namespace vst3test
