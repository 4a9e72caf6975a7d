// The window frames: one clock for every window, at the full rate while something is repainted,
// slow while nothing is, back at once on a repaint, and stopped with no window left.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gui/kiv_window_frames.h"
#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

using gui::WindowFrames;

// Counts its paints.
struct PaintCounter : juce::Component {
    int paints = 0;
    void paint(juce::Graphics& g) override {
        ++paints;
        g.fillAll(juce::Colours::darkgrey);
    }
};

// Counts the frames it is run in; may remove listeners (itself too) from inside one.
struct FrameCounter : gui::FrameListener {
    int frames = 0;
    std::vector<FrameCounter*> removeInFrame;
    void OnWindowFrame() override {
        ++frames;
        for (FrameCounter* other : removeInFrame) WindowFrames::Remove(other);
        removeInFrame.clear();
    }
};

class WindowFramesTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        ScriptedGuiFixture::SetUp();
        if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
        window_.setSize(200, 120);
        child_.setBounds(10, 10, 50, 40);
        window_.addAndMakeVisible(child_);
        WindowFrames::WatchRepaints(window_);
        WindowFrames::WindowOpening();
        window_.addToDesktop(0);
        window_.setVisible(true);
    }
    void TearDown() override {
        if (window_.isOnDesktop()) window_.removeFromDesktop();
        ScriptedGuiFixture::TearDown();
    }

    // Runs the loop until `count` more frames have run.
    static bool RunFrames(std::uint64_t count) {
        const std::uint64_t end = WindowFrames::FramesRun() + count;
        return PumpUntil([end] { return WindowFrames::FramesRun() >= end; });
    }

    juce::Component window_;
    PaintCounter child_;
};

// Nothing repainted for a while: the frames slow down. A repaint or the pointer inside the
// watched window brings the full rate back at once on the message thread, a wake from another
// thread at the next frame; the repaint is on the screen at a frame.
TEST_F(WindowFramesTest, FramesSlowDownWhileNothingIsRepaintedAndComeBackOnARepaint) {
    ASSERT_TRUE(PumpUntil([] { return WindowFrames::Quiet(); })) << "no repaint for a second";
    const int painted = child_.paints;
    child_.repaint();
    EXPECT_FALSE(WindowFrames::Quiet()) << "a repaint on the message thread";
    EXPECT_TRUE(PumpUntil([&] { return child_.paints > painted; })) << "the repaint reaches the screen";

    ASSERT_TRUE(PumpUntil([] { return WindowFrames::Quiet(); }));
    window_.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {20.0f, 20.0f},
                                        juce::ModifierKeys(), 0.0f, 0.0f, juce::Time::currentTimeMillis());
    EXPECT_FALSE(WindowFrames::Quiet()) << "the pointer moved in the window";

    ASSERT_TRUE(PumpUntil([] { return WindowFrames::Quiet(); }));
    std::thread([] { WindowFrames::Wake(); }).join();
    EXPECT_TRUE(WindowFrames::Quiet()) << "another thread's wake waits for the next frame";
    ASSERT_TRUE(RunFrames(1));
    EXPECT_FALSE(WindowFrames::Quiet()) << "the next frame saw it";
}

// A shown window whose repaints are not heard (a menu, a dialog) keeps the full rate for as long
// as it is shown.
TEST_F(WindowFramesTest, AShownWindowThatIsNotWatchedKeepsTheFullRate) {
    juce::Component menu;
    menu.setSize(80, 60);
    menu.addToDesktop(0);
    menu.setVisible(true);
    ASSERT_TRUE(RunFrames(WindowFrames::kFramesBeforeQuiet + 3));
    EXPECT_FALSE(WindowFrames::Quiet());
    menu.setVisible(false);
    EXPECT_TRUE(PumpUntil([] { return WindowFrames::Quiet(); })) << "hidden, it no longer counts";
    menu.removeFromDesktop();
}

// The watch caches nothing: a watched component put inside another window still paints, with its
// children, and its repaints still wake the frames.
TEST_F(WindowFramesTest, AWatchedComponentInsideAnotherWindowStillPaints) {
    window_.removeFromDesktop();
    juce::Component host;
    host.setSize(200, 120);
    host.addAndMakeVisible(window_);
    window_.setTopLeftPosition(0, 0);
    host.addToDesktop(0);
    host.setVisible(true);
    const int painted = child_.paints;
    host.repaint();
    EXPECT_TRUE(PumpUntil([&] { return child_.paints > painted; }));
    host.removeFromDesktop();
    host.removeChildComponent(&window_);
}

// Listeners run once a frame however often added; one removed inside a frame (itself or another)
// is not run again. With no window and no listener left the clock stops, and starts again with
// the next window.
TEST_F(WindowFramesTest, ListenersRunOncePerFrameAndTheClockStopsWithTheLastWindow) {
    FrameCounter first, second;
    WindowFrames::Add(&first);
    WindowFrames::Add(&first);
    WindowFrames::Add(&second);
    ASSERT_TRUE(RunFrames(3));
    EXPECT_EQ(first.frames, second.frames);
    first.removeInFrame = {&second, &first};
    ASSERT_TRUE(PumpUntil([&] { return !WindowFrames::Contains(&first); }));
    EXPECT_EQ(second.frames, first.frames - 1) << "removed by the other listener in that frame, not run in it";
    const int firstFrames = first.frames, secondFrames = second.frames;
    ASSERT_TRUE(RunFrames(2));
    EXPECT_EQ(first.frames, firstFrames);
    EXPECT_EQ(second.frames, secondFrames);

    window_.removeFromDesktop();
    EXPECT_TRUE(PumpUntil([] { return !WindowFrames::Running(); }));
    WindowFrames::WindowOpening();
    EXPECT_TRUE(WindowFrames::Running());
}

}  // namespace
}  // namespace kiv::test
