// The synth and effect engine libraries in one host process, each with its own copy of the X
// error handler, installed while the library has instances. The host has a handler of its own
// and a connection of its own: whatever the order in which instances of the two libraries come
// and go, an error on the host's connection reaches the host's handler exactly once.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>

#include "tools/vst2_host/vst2_host.h"

namespace {

using kiv::vst2host::Vst2Host;

int gHostSaw = 0;
int HostHandler(Display*, XErrorEvent*) {
    ++gHostSaw;
    return 0;
}

// A host's error trap (as a toolkit sets one around a few requests): it keeps what it sees.
int gTrapSaw = 0;
int TrapHandler(Display*, XErrorEvent*) {
    ++gTrapSaw;
    return 0;
}

// A host's handler that takes a lock of the host's, which the host may hold around effClose.
std::mutex gHostLock;
std::atomic<bool> gInsideLockingHandler{false};
int LockingHandler(Display*, XErrorEvent*) {
    gInsideLockingHandler.store(true);
    const std::lock_guard<std::mutex> hold(gHostLock);
    return 0;
}

// Waits for a state, polling; false when it does not come within the deadline.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The file of the library whose code Xlib calls first for an error.
std::string TopHandlersLibrary() {
    const XErrorHandler top = XSetErrorHandler(&HostHandler);
    XSetErrorHandler(top);
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(top), &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

class XErrorChainEngines : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') GTEST_SKIP() << "no display";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        original_ = XSetErrorHandler(&HostHandler);
    }
    void TearDown() override {
        if (display_ == nullptr) return;
        XSetErrorHandler(original_);
        XCloseDisplay(display_);
    }

    // An instance of the library: loaded, opened and switched on, as a host makes one.
    static std::unique_ptr<Vst2Host> Instance(const std::string& library) {
        auto host = std::make_unique<Vst2Host>();
        EXPECT_TRUE(host->Load(library) && host->Open(48000.0, 256)) << host->LastError();
        return host;
    }

    // How many times the host's handler sees one refused request on the host's own connection.
    int HostSeesOneError() {
        const int before = gHostSaw;
        XMapWindow(display_, XAllocID(display_));
        XSync(display_, False);
        return gHostSaw - before;
    }

    Display* display_ = nullptr;
    XErrorHandler original_ = nullptr;
};

TEST_F(XErrorChainEngines, TheHostsHandlerSeesEachErrorOnceAsSynthAndEffectInstancesComeAndGo) {
    auto synth = Instance(QV_SYNTH_LIBRARY);
    EXPECT_EQ(1, HostSeesOneError()) << "a synth instance";
    auto effect = Instance(QV_EFFECT_LIBRARY);
    EXPECT_EQ(1, HostSeesOneError()) << "a synth and an effect instance";
    synth.reset();
    EXPECT_EQ(1, HostSeesOneError()) << "the synth's last instance closed under the effect's";
    synth = Instance(QV_SYNTH_LIBRARY);
    EXPECT_EQ(1, HostSeesOneError()) << "a synth instance made again";
    effect.reset();
    EXPECT_EQ(1, HostSeesOneError()) << "the effect's last instance closed";
    synth.reset();
    EXPECT_EQ(1, HostSeesOneError()) << "no instance left";
    // Nothing of either library is left in the chain.
    EXPECT_EQ(&HostHandler, XSetErrorHandler(&HostHandler));
}

// A host that traps X errors around the making of the first instance and then puts back the
// handler it replaced takes the engine's handler out with its trap. The engine installs it again
// when an editor attaches: an error on the engine's connection (the editor opened into a window
// that does not exist) is kept there instead of ending the host through Xlib's default handler,
// and the host's handler still sees each error on its own connection once.
TEST_F(XErrorChainEngines, AHostsTrapAroundTheFirstInstanceLeavesTheEnginesErrorsToTheEngineOnceAnEditorAttaches) {
    gTrapSaw = 0;
    const int hostSawBefore = gHostSaw;
    const XErrorHandler beforeTrap = XSetErrorHandler(&TrapHandler);
    auto synth = Instance(QV_SYNTH_LIBRARY);
    XSetErrorHandler(beforeTrap);
    EXPECT_EQ(1, HostSeesOneError()) << "after the trap";

    const ::Window missing = XAllocID(display_);
    XSync(display_, False);   // Xlib has the next id ready only after a round trip
    EXPECT_EQ(1, synth->Dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(missing)));
    EXPECT_EQ(std::string(QV_SYNTH_LIBRARY), TopHandlersLibrary()) << "the engine's handler is not on top";
    EXPECT_EQ(1, HostSeesOneError()) << "with the editor open";
    synth->Dispatch(effEditClose);
    // The last instance's close ends the engine's connection, which handles every error pending.
    synth.reset();
    EXPECT_EQ(1, HostSeesOneError()) << "no instance left";
    EXPECT_EQ(0, gTrapSaw) << "the trap put back still got errors";
    EXPECT_EQ(hostSawBefore + 3, gHostSaw) << "an error of the engine's reached the host's handler";
}

// An error on the host's connection is inside the engine's handler, passed on to the host's,
// which waits for a lock the host holds while it closes the engine's last instance: the close
// returns all the same (it never waits for a call inside the handler to come out).
TEST_F(XErrorChainEngines, TheLastCloseReturnsWhileTheHostsHandlerWaitsForALockTheHostHoldsAroundIt) {
    XSetErrorHandler(&LockingHandler);
    auto synth = Instance(QV_SYNTH_LIBRARY);
    gInsideLockingHandler.store(false);
    std::unique_lock<std::mutex> hostLock(gHostLock);
    std::thread error([this] {
        XMapWindow(display_, XAllocID(display_));
        XSync(display_, False);
    });
    ASSERT_TRUE(WaitFor([] { return gInsideLockingHandler.load(); })) << "the error never reached the host's handler";
    std::atomic<bool> closed{false};
    std::thread close([&] {
        synth.reset();
        closed.store(true);
    });
    EXPECT_TRUE(WaitFor([&] { return closed.load(); })) << "effClose has not returned";
    hostLock.unlock();
    close.join();
    error.join();
    XSetErrorHandler(&HostHandler);
}

}  // namespace
