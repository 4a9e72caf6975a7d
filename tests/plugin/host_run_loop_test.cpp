// The engine's GUI on a host's run loop (the private attach and detach requests): the host's UI
// thread holds the message-thread role while a loop is attached, work handed over from other
// threads runs there, editors open and paint there, and the library's own thread takes the role
// back after the last loop. Tests that need a screen skip themselves without one.
#include <gtest/gtest.h>

// The window-system object tells whether the framework has made its desktop.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/kiv_gui_thread.h"
#include "product_common/vst2/kiv_wrapper_protocol.h"
#include "support/poll_run_loop.h"
#include "tests/plugin/editor_test_instance.h"

namespace {

namespace protocol = kiv::protocol;
using namespace editortest;
using testsupport::PollRunLoop;

// A private request of the adapter protocol.
VstIntPtr Private(Instance& instance, VstInt32 request, void* ptr = nullptr) {
    return instance.Dispatch(effVendorSpecific, request, 0, ptr);
}

// The app paints its window in one colour (0xRRGGBBAA).
bool PaintIn(Instance& instance, const char* colour) {
    return instance.Lua(std::string("package.loaded.app = nil\n"
                                    "package.preload.app = function()\n"
                                    "  callbacks.onPaint = function() return {n = 6, 1250, 0, 0, 100, 100, ") +
                        colour + "} end\n  return {}\nend");
}

// The test's run loop as the engine's private table.
struct TableLoop {
    PollRunLoop loop;
    protocol::HostRunLoopTable table{this, &AddFd, &RemoveFd, &AddTimer, &RemoveTimer};

    size_t Registrations() const { return loop.FdCount() + loop.TimerCount(); }

private:
    static TableLoop& Of(void* context) { return *static_cast<TableLoop*>(context); }
    static intptr_t AddFd(void* context, int fd, void (*ready)(void*, int), void* readyContext) {
        return Of(context).loop.AddFd(fd, [ready, readyContext](int ready_fd) { ready(readyContext, ready_fd); });
    }
    static void RemoveFd(void* context, intptr_t handle) { Of(context).loop.RemoveFd(handle); }
    static intptr_t AddTimer(void* context, uint32_t milliseconds, void (*fired)(void*), void* firedContext) {
        return Of(context).loop.AddTimer(milliseconds, [fired, firedContext] { fired(firedContext); });
    }
    static void RemoveTimer(void* context, intptr_t handle) { Of(context).loop.RemoveTimer(handle); }
};

// Runs the loop until the state comes; the deadline only keeps a broken build from hanging.
bool RunUntil(PollRunLoop& loop, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        loop.RunOnce(10);
    }
    return true;
}

// What the driver query answers on another thread.
VstIntPtr DriverSeenElsewhere(Instance& instance) {
    VstIntPtr driver = -1;
    std::thread([&] { driver = Private(instance, protocol::kGUIDriverQuery); }).join();
    return driver;
}

// Whether the framework has its display connection (it comes with the desktop). Any thread.
bool DisplayOpen() {
    bool open = false;
    kiv::gui::CallOnMessageThread([&] { open = juce::XWindowSystem::getInstanceWithoutCreating() != nullptr; });
    return open;
}

// A framework timer that notes the thread of its ticks (made, run and deleted on the message thread).
class TickRecorder : public juce::Timer {
public:
    void timerCallback() override {
        thread = std::this_thread::get_id();
        ++ticks;
    }
    std::atomic<int> ticks{0};
    std::thread::id thread;
};

}  // namespace

TEST(EditorOnHostRunLoop, TheLoopsThreadHoldsTheMessageRoleUntilTheLastLoopGoes) {
    Instance instance;
    const auto uiThread = std::this_thread::get_id();
    TableLoop first, second;
    EXPECT_EQ(Private(instance, protocol::kGUIDriverQuery), protocol::kGUIOwnThread);
    EXPECT_FALSE(kiv::gui::IsMessageThread());

    ASSERT_EQ(Private(instance, protocol::kHostRunLoopAttach, &first.table), 1);
    EXPECT_EQ(Private(instance, protocol::kGUIDriverQuery), protocol::kGUIHostLoopHere);
    EXPECT_EQ(DriverSeenElsewhere(instance), protocol::kGUIHostLoopElsewhere);
    EXPECT_TRUE(kiv::gui::IsMessageThread());
    EXPECT_GE(first.loop.FdCount(), 1u) << "the framework's message queue is watched";
    EXPECT_EQ(first.loop.TimerCount(), 1u);

    // Work handed over from another thread runs when the loop runs, on the loop's thread.
    std::atomic<bool> handedOver{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        EXPECT_TRUE(kiv::gui::CallOnMessageThread([&] { ranOn = std::this_thread::get_id(); }));
        handedOver = true;
    });
    EXPECT_TRUE(RunUntil(first.loop, [&] { return handedOver.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, uiThread);

    // The framework's timers tick there too.
    auto recorder = std::make_unique<TickRecorder>();
    recorder->startTimer(5);
    EXPECT_TRUE(RunUntil(first.loop, [&] { return recorder->ticks >= 2; }));
    EXPECT_EQ(recorder->thread, uiThread);
    recorder.reset();

    // A second loop of the same thread waits behind the first; another thread's loop is refused.
    ASSERT_EQ(Private(instance, protocol::kHostRunLoopAttach, &second.table), 1);
    EXPECT_EQ(second.Registrations(), 0u);
    std::thread([&] {
        TableLoop foreign;
        EXPECT_EQ(Private(instance, protocol::kHostRunLoopAttach, &foreign.table), 0);
        EXPECT_EQ(foreign.Registrations(), 0u);
    }).join();

    // The first goes: its registrations move to the second.
    const size_t watched = first.loop.FdCount();
    Private(instance, protocol::kHostRunLoopDetach, &first.table);
    EXPECT_EQ(first.Registrations(), 0u);
    EXPECT_EQ(second.loop.FdCount(), watched);
    EXPECT_EQ(second.loop.TimerCount(), 1u);
    EXPECT_EQ(Private(instance, protocol::kGUIDriverQuery), protocol::kGUIHostLoopHere);

    // The last goes: the library's own thread runs the messages again.
    Private(instance, protocol::kHostRunLoopDetach, &second.table);
    EXPECT_EQ(second.Registrations(), 0u);
    EXPECT_EQ(Private(instance, protocol::kGUIDriverQuery), protocol::kGUIOwnThread);
    EXPECT_FALSE(kiv::gui::IsMessageThread());
    std::thread::id backOn = uiThread;
    EXPECT_TRUE(kiv::gui::CallOnMessageThread([&] { backOn = std::this_thread::get_id(); }));
    EXPECT_NE(backOn, uiThread);

    EXPECT_TRUE(first.loop.OnlyOwnerThread());
    EXPECT_TRUE(second.loop.OnlyOwnerThread());
}

TEST(EditorOnHostRunLoop, RequestsThatCannotDriveTheGUIAreRefusedAndLeaveItWhereItWas) {
    struct Row {
        const char* what;
        std::function<void(protocol::HostRunLoopTable&)> spoil;
    };
    const Row rows[] = {
        {"no context", [](protocol::HostRunLoopTable& t) { t.context = nullptr; }},
        {"no descriptor registration", [](protocol::HostRunLoopTable& t) { t.addFdHandler = nullptr; }},
        {"no descriptor removal", [](protocol::HostRunLoopTable& t) { t.removeFdHandler = nullptr; }},
        {"no timer registration", [](protocol::HostRunLoopTable& t) { t.addTimer = nullptr; }},
        {"no timer removal", [](protocol::HostRunLoopTable& t) { t.removeTimer = nullptr; }},
    };
    Instance instance;
    EXPECT_EQ(Private(instance, protocol::kHostRunLoopAttach, nullptr), 0);
    EXPECT_EQ(Private(instance, protocol::kHostRunLoopDetach, nullptr), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TableLoop loop;
        protocol::HostRunLoopTable table = loop.table;
        row.spoil(table);
        EXPECT_EQ(Private(instance, protocol::kHostRunLoopAttach, &table), 0);
        EXPECT_EQ(loop.Registrations(), 0u);
        EXPECT_EQ(Private(instance, protocol::kGUIDriverQuery), protocol::kGUIOwnThread);
    }
    // A loop that was never attached is taken back without effect.
    TableLoop stranger;
    EXPECT_EQ(Private(instance, protocol::kHostRunLoopDetach, &stranger.table), 1);
    EXPECT_EQ(Private(instance, protocol::kGUIDriverQuery), protocol::kGUIOwnThread);
}

TEST(EditorOnHostRunLoop, ALoopTakenBackInsideItsOwnHandlerHandsTheRoleOnWhenTheHandlerReturns) {
    Instance instance;
    TableLoop loop;
    ASSERT_EQ(Private(instance, protocol::kHostRunLoopAttach, &loop.table), 1);
    std::atomic<bool> detached{false};
    VstIntPtr driverInside = -1;
    bool messageThreadInside = false;
    juce::MessageManager::callAsync([&] {
        Private(instance, protocol::kHostRunLoopDetach, &loop.table);
        // Still inside the framework's dispatch on this thread: the role has not moved yet.
        driverInside = Private(instance, protocol::kGUIDriverQuery);
        messageThreadInside = kiv::gui::IsMessageThread();
        detached = true;
    });
    EXPECT_TRUE(RunUntil(loop.loop, [&] { return detached.load(); }));
    EXPECT_EQ(loop.Registrations(), 0u) << "nothing stays registered once the loop is taken back";
    EXPECT_TRUE(messageThreadInside);
    EXPECT_EQ(driverInside, protocol::kGUIHostLoopHere);
    EXPECT_EQ(Private(instance, protocol::kGUIDriverQuery), protocol::kGUIOwnThread);
    EXPECT_FALSE(kiv::gui::IsMessageThread());
    // The own thread runs what comes next.
    std::atomic<bool> ran{false};
    juce::MessageManager::callAsync([&] { ran = true; });
    EXPECT_TRUE(WaitFor([&] { return ran.load(); }));
}

TEST(EditorOnHostRunLoop, EditorsPaintOnTheLoopWhileAnotherInstancesEditorOpensFromAnotherThreadAndAudioRuns) {
    if (!editortest::Screen::Available()) GTEST_SKIP() << "no display";
    Instance a, b;
    ASSERT_TRUE(PaintIn(a, "0xFF0000FF"));
    ASSERT_TRUE(PaintIn(b, "0x0000FFFF"));
    EditorWindow wa, wb;
    ASSERT_TRUE(wa.Create(400, 300, nullptr, 0, 0));
    ASSERT_TRUE(wb.Create(400, 300, nullptr, 420, 0));
    AudioThread audio(a.effect);
    auto painted = [](EditorWindow& window, unsigned expected) {
        window.Pump();
        unsigned rgb = 0;
        return window.Pixel(5, 5, &rgb) && rgb == expected;
    };

    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        TableLoop loop;
        ASSERT_EQ(Private(a, protocol::kHostRunLoopAttach, &loop.table), 1);
        const bool displayBefore = DisplayOpen();
        const size_t watchedBefore = loop.loop.FdCount();
        ASSERT_EQ(a.Dispatch(effEditOpen, 0, 0, wa.NativeHandle()), 1);
        EXPECT_TRUE(RunUntil(loop.loop, [&] { return painted(wa, 0xFF0000u); })) << "the editor never painted";
        // A display connection the editor opened on the way joins the loop.
        if (!displayBefore) {
            EXPECT_GT(loop.loop.FdCount(), watchedBefore);
        }
        // b's editor opens from another thread: its work runs on this loop.
        std::atomic<int> opened{-1};
        std::thread other([&] { opened = int(b.Dispatch(effEditOpen, 0, 0, wb.NativeHandle())); });
        EXPECT_TRUE(RunUntil(loop.loop, [&] { return opened >= 0; }));
        other.join();
        EXPECT_EQ(opened, 1);
        EXPECT_TRUE(RunUntil(loop.loop, [&] { return painted(wb, 0x0000FFu); }));
        const long long before = audio.Blocks();
        EXPECT_TRUE(RunUntil(loop.loop, [&] { return audio.Blocks() > before; })) << "audio stopped with the editor open";

        std::atomic<bool> closed{false};
        std::thread closer([&] {
            b.Dispatch(effEditClose);
            closed = true;
        });
        EXPECT_TRUE(RunUntil(loop.loop, [&] { return closed.load(); }));
        closer.join();
        a.Dispatch(effEditClose);
        EXPECT_TRUE(RunUntil(loop.loop, [&] { return !painted(wa, 0xFF0000u); })) << "the editor stayed";
        Private(a, protocol::kHostRunLoopDetach, &loop.table);
        EXPECT_EQ(loop.Registrations(), 0u);
        EXPECT_TRUE(loop.loop.OnlyOwnerThread());
        const long long after = audio.Blocks();
        EXPECT_TRUE(WaitFor([&] { return audio.Blocks() > after; })) << "audio stopped after the editor closed";
    }

    // Without a loop the old way still works: the library's own thread runs the editor.
    ASSERT_EQ(Private(a, protocol::kGUIDriverQuery), protocol::kGUIOwnThread);
    ASSERT_EQ(a.Dispatch(effEditOpen, 0, 0, wa.NativeHandle()), 1);
    EXPECT_TRUE(WaitFor([&] { return painted(wa, 0xFF0000u); }));
    a.Dispatch(effEditClose);
}
