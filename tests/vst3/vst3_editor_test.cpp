// The synth bundle's editor view in a host's X11 window, over the real engine: the view takes the
// window id ("X11EmbedWindowID"), the engine's editor (run by the GUI library's own message
// thread) embeds itself in that window, and leaves it when the view is removed. Runs under
// xvfb-run; skips without a display.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "tests/vst3/host/vst3_test_host.h"
#include "tests/vst3/vst3_test_support.h"
#include "tools/vst2_host/editor_window.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3test;
using kiv::vst2host::EditorWindow;

namespace {

// Waits for a state, polling; false when it does not come within the deadline.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Children of a window, through a connection of the test's own.
int ChildWindows(Display* display, void* window) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, ::Window(reinterpret_cast<uintptr_t>(window)), &root, &parent, &children, &count)) return -1;
    if (children) XFree(children);
    return int(count);
}

}  // namespace

TEST(Vst3Editor, TheSynthsEditorEmbedsItselfInTheHostsWindowAndLeavesIt) {
    if (!kiv::vst2host::HasDisplay()) GTEST_SKIP() << "no display";
    // Connected before the engine loads: its toolkit looks at the server when it starts.
    static EditorWindow keeper;
    ASSERT_TRUE(keeper.Connect(nullptr));
    ScopedProgramFiles programs(kSynthEngine, kEffectEngine, true);
    Vst3Bundle bundle(kSynthBundle);
    ASSERT_TRUE(bundle.Loaded()) << bundle.Error();
    HostApplication application;
    auto instance = std::make_unique<Vst3Instance>(bundle, &application);
    ASSERT_EQ(instance->InitResult(), kResultOk);

    IPlugView* view = instance->controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultOk);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 1000);
    EXPECT_EQ(size.getHeight(), 700);

    EditorWindow window;
    std::string error;
    ASSERT_TRUE(window.Create(size.getWidth(), size.getHeight(), &error)) << error;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(ChildWindows(display, window.NativeHandle()), 0);
    PlugFrame frame;
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(window.NativeHandle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(WaitFor([&] {
        window.Pump();
        return ChildWindows(display, window.NativeHandle()) > 0;
    })) << "the editor never appeared in the host's window";
    // QV_VST3_EDITOR_SCREENSHOT=file.png keeps a picture of the embedded editor to look at.
    if (const char* picture = std::getenv("QV_VST3_EDITOR_SCREENSHOT")) {
        std::this_thread::sleep_for(std::chrono::seconds(2));   // for the eye only: the first paints
        window.Pump();
        EXPECT_TRUE(window.SavePng(picture, &error)) << error;
    }

    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(WaitFor([&] {
        window.Pump();
        return ChildWindows(display, window.NativeHandle()) == 0;
    })) << "the editor stayed in the host's window";
    view->setFrame(nullptr);
    view->release();
    instance.reset();
    XCloseDisplay(display);
}
