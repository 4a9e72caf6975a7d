// The synth and effect engine libraries in one host process, each with its own copy of the X
// error handler, installed while the library has instances. The host has a handler of its own
// and a connection of its own: whatever the order in which instances of the two libraries come
// and go, an error on the host's connection reaches the host's handler exactly once.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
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

}  // namespace
