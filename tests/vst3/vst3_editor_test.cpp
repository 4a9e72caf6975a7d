// The synth bundle's editor view in a host's X11 window, over the real engine: the view takes the
// window id ("X11EmbedWindowID"), the engine's editor embeds itself in that window, and leaves it
// when the view is removed. Without a run loop from the frame the GUI library's own message
// thread runs the editor; with one, the host's UI thread does, through that loop. Runs under
// xvfb-run; skips without a display.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "tests/vst3/host/vst3_test_host.h"
#include "tests/vst3/host/vst3_test_run_loop.h"
#include "tests/vst3/vst3_test_support.h"
#include "support/test_support.h"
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

// Whether the window shows anything but its own black at a grid of points.
bool ShowsDrawing(EditorWindow& window) {
    window.Pump();
    for (int y = 1; y < 5; ++y) {
        for (int x = 1; x < 5; ++x) {
            unsigned rgb = 0;
            if (window.Pixel(window.Width() * x / 5, window.Height() * y / 5, &rgb) && rgb != 0) return true;
        }
    }
    return false;
}

// The synth bundle over the real engines installed for the test, one instance of it, a host
// window and a connection of the test's own to look into that window.
class Vst3Editor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kiv::vst2host::HasDisplay()) GTEST_SKIP() << "no display";
        // Connected before the engine loads: its toolkit looks at the server when it starts.
        static EditorWindow keeper;
        ASSERT_TRUE(keeper.Connect(nullptr));
        programs_ = std::make_unique<ScopedProgramFiles>(kSynthEngine, kEffectEngine, true);
        bundle_ = std::make_unique<Vst3Bundle>(kSynthBundle);
        ASSERT_TRUE(bundle_->Loaded()) << bundle_->Error();
        instance = std::make_unique<Vst3Instance>(*bundle_, &application_);
        ASSERT_EQ(instance->InitResult(), kResultOk);
        std::string error;
        ASSERT_TRUE(window.Create(1000, 700, &error)) << error;
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        instance.reset();
        if (display_) XCloseDisplay(display_);
    }

    // Ends the instance and makes another of the same bundle (the GUI library stops and starts).
    void RestartInstance() {
        instance.reset();
        instance = std::make_unique<Vst3Instance>(*bundle_, &application_);
        ASSERT_EQ(instance->InitResult(), kResultOk);
    }
    // The test's own connection to the server.
    Display* TestDisplay() const { return display_; }

    // The editor's window inside the host's, as the server sees it.
    bool EditorEmbedded() { return ChildWindows(display_, window.NativeHandle()) > 0; }
    // Waits, pumping the host window, until the editor has left it.
    bool EditorLeaves() {
        return WaitFor([&] {
            window.Pump();
            return !EditorEmbedded();
        });
    }

    std::unique_ptr<Vst3Instance> instance;
    EditorWindow window;

private:
    std::unique_ptr<ScopedProgramFiles> programs_;
    std::unique_ptr<Vst3Bundle> bundle_;
    HostApplication application_;
    Display* display_ = nullptr;
};

}  // namespace

TEST_F(Vst3Editor, TheSynthsEditorEmbedsItselfInTheHostsWindowAndLeavesIt) {
    IPlugView* view = instance->controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultOk);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 1000);
    EXPECT_EQ(size.getHeight(), 700);

    EXPECT_FALSE(EditorEmbedded());
    PlugFrame frame;
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(window.NativeHandle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(WaitFor([&] {
        window.Pump();
        return EditorEmbedded();
    })) << "the editor never appeared in the host's window";
    // QV_VST3_EDITOR_SCREENSHOT=file.png keeps a picture of the embedded editor to look at.
    if (const char* picture = std::getenv("QV_VST3_EDITOR_SCREENSHOT")) {
        std::this_thread::sleep_for(std::chrono::seconds(2));   // for the eye only: the first paints
        window.Pump();
        std::string error;
        EXPECT_TRUE(window.SavePng(picture, &error)) << error;
    }

    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(EditorLeaves()) << "the editor stayed in the host's window";
    view->setFrame(nullptr);
    view->release();
}

TEST_F(Vst3Editor, OnTheFramesRunLoopTheEditorRunsOnTheHostsUIThreadAndAudioNeverWaits) {
    ASSERT_TRUE(instance->Activate(48000.0, 256));
    std::atomic<bool> stop{false};
    std::atomic<long long> blocks{0};
    std::thread audio([&] {
        std::vector<std::vector<std::vector<float>>> inputs, outputs(1, std::vector<std::vector<float>>(2, std::vector<float>(256)));
        while (!stop) {
            instance->Process(256, inputs, outputs);
            ++blocks;
        }
    });
    auto audioMoves = [&](const std::function<void()>& meanwhile) {
        const long long before = blocks;
        return WaitFor([&] {
            meanwhile();
            return blocks > before;
        });
    };

    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        IPlugView* view = instance->controller->createView(ViewType::kEditor);
        ASSERT_NE(view, nullptr);
        RunLoopFrame frame;
        ASSERT_EQ(view->setFrame(&frame), kResultOk);
        ASSERT_EQ(view->attached(window.NativeHandle(), kPlatformTypeX11EmbedWindowID), kResultOk);
        EXPECT_GE(frame.loop.FdCount(), 1u) << "the GUI's descriptors are watched by the host's loop";
        EXPECT_GE(frame.loop.TimerCount(), 1u);
        auto runUntil = [&](const std::function<bool()>& done) {
            return WaitFor([&] {
                frame.loop.RunOnce(5);
                return done();
            });
        };
        EXPECT_TRUE(runUntil([&] { return EditorEmbedded() && ShowsDrawing(window); }))
            << "the editor never appeared and painted on the host's loop";
        // With nothing else going on, the editor's own timers keep sending work through the loop.
        const int fdCallsAtPaint = frame.loop.fdCalls;
        EXPECT_TRUE(runUntil([&] { return frame.loop.fdCalls > fdCallsAtPaint && frame.loop.timerCalls > 0; }));
        EXPECT_TRUE(audioMoves([&] { frame.loop.RunOnce(5); })) << "audio waited for the editor";

        ASSERT_EQ(view->removed(), kResultOk);
        EXPECT_EQ(frame.Registrations(), 0u) << "the view left handlers with the host after removed()";
        EXPECT_TRUE(frame.loop.OnlyOwnerThread()) << "the GUI reached the host's loop from another thread";
        // The library's own thread finishes the close.
        EXPECT_TRUE(EditorLeaves()) << "the editor stayed in the host's window";
        view->setFrame(nullptr);
        view->release();
    }

    // A frame without a run loop: the library's own thread has the GUI back and runs the editor.
    IPlugView* view = instance->controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    PlugFrame plain;
    ASSERT_EQ(view->setFrame(&plain), kResultOk);
    ASSERT_EQ(view->attached(window.NativeHandle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(WaitFor([&] { return EditorEmbedded() && ShowsDrawing(window); }));
    EXPECT_TRUE(audioMoves([] {}));
    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(EditorLeaves());
    view->setFrame(nullptr);
    view->release();

    stop = true;
    audio.join();
    instance->Deactivate();
}

TEST_F(Vst3Editor, AnInstanceEndedWithItsViewStillOnTheRunLoopLeavesNothingWithTheHost) {
    RunLoopFrame frame;
    IPlugView* view = instance->controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(window.NativeHandle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(WaitFor([&] {
        frame.loop.RunOnce(5);
        return ShowsDrawing(window);
    }));
    ASSERT_GT(frame.Registrations(), 0u);
    instance.reset();   // terminated without removed()
    EXPECT_EQ(frame.Registrations(), 0u);
    EXPECT_TRUE(frame.loop.OnlyOwnerThread());
    // The view outlives its instance as a husk.
    EXPECT_EQ(view->removed(), kResultOk);
    view->setFrame(nullptr);
    view->release();
}

// A host destroys its window, and the editor's inside it, before it removes the view. The
// editor's drawing and its removal then name windows the server no longer knows: the process
// lives on, even when the host leaves X errors to Xlib's default handler (which ends the
// process), and the instance still works: a new view shows the editor in a new window, and
// audio runs.
TEST_F(Vst3Editor, AHostWindowDestroyedBeforeTheViewIsRemovedLeavesTheProcessAndTheInstanceWorking) {
    // The fixture's host answers X errors itself; this one does not. The instance is made again
    // after the change, so the library starts over a host without a handler.
    instance.reset();
    const XErrorHandler hostHandler = XSetErrorHandler(nullptr);
    RestartInstance();
    ASSERT_TRUE(instance->Activate(48000.0, 256));
    testsupport::StderrCapture notices;

    Display* display = TestDisplay();
    const ::Window doomed = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1000, 700, 0, 0, 0);
    XMapWindow(display, doomed);
    XSync(display, False);
    IPlugView* view = instance->controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    PlugFrame frame;
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(doomed), kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(WaitFor([&] { return ChildWindows(display, reinterpret_cast<void*>(doomed)) > 0; }))
        << "the editor never appeared in the host's window";
    XDestroyWindow(display, doomed);
    XSync(display, False);
    ASSERT_EQ(view->removed(), kResultOk);
    view->setFrame(nullptr);
    view->release();

    // Still here; the instance plays and shows its editor again.
    std::vector<std::vector<std::vector<float>>> inputs, outputs(1, std::vector<std::vector<float>>(2, std::vector<float>(256)));
    EXPECT_EQ(instance->Process(256, inputs, outputs), kResultOk);
    view = instance->controller->createView(ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(window.NativeHandle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(WaitFor([&] { return EditorEmbedded() && ShowsDrawing(window); }))
        << "the editor never showed in a new window";
    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_TRUE(EditorLeaves());
    view->setFrame(nullptr);
    view->release();
    EXPECT_EQ(instance->Process(256, inputs, outputs), kResultOk);
    instance->Deactivate();

    const std::string text = notices.Text();
    EXPECT_NE(std::string::npos, text.find("X error ignored: ")) << text;
    EXPECT_EQ(text.find("X error ignored: "), text.rfind("X error ignored: ")) << "said more than once:\n" << text;
    XSetErrorHandler(hostHandler);
}
