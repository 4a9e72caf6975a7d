// The scripts' mouse functions: unbounded drags only from a mouse callback, the warp offset and
// where a warped pointer reappears, cursors, and the component's scaling.
#include <gtest/gtest.h>

#include <string>

#include "gui/kiv_mouse_and_dialogs.h"
#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

// Runs Lua chunks against the fixture's main component, then checks both what the platformGUI
// functions answer and the state kept in Mouse(). Most tests set warpOffset or unboundedDragActive
// by hand to stand in for a drag; the last one sends a press and a release through mouseDown and
// mouseUp, so it needs a display. WarpBackPoint is checked alone, without a component.
class MouseScalingTest : public ScriptedGuiFixture {};

// Each axis is clamped on its own to the edges moved in by four: with x from 100 to 150, 500
// becomes 146 and 10 becomes 104. In a rectangle 6 wide the two limits cross (104 and 102), and
// the left or top one wins.
TEST(WarpBackPoint, APointerOutsideReappearsFourPixelsInsideTheNearestEdge) {
    struct Case {
        juce::Rectangle<int> bounds;
        juce::Point<float> point;
        juce::Point<float> expected;
    };
    const Case cases[] = {
        {{100, 100, 50, 40}, {120, 120}, {120, 120}},
        {{100, 100, 50, 40}, {10, 120}, {104, 120}},
        {{100, 100, 50, 40}, {500, 500}, {146, 136}},
        {{100, 100, 6, 40}, {150, 120}, {104, 120}},
        {{100, 100, 6, 6}, {0, 0}, {104, 104}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, WarpBackPoint(c.point, c.bounds)) << c.bounds.toString();
}

// An offset of (-1, -1) means that no drag is under way, so adding (5, 5) leaves it alone. From
// (0, 0) the offsets add up and each axis stops at zero: 0 - 3 gives 0, and then 2 - 9 gives 0
// while 0 + 7 gives 7.
TEST_F(MouseScalingTest, OutsideAMouseCallbackNoUnboundedDragStartsAndTheOffsetStays) {
    ASSERT_EQ("", Run("platformGUI.enableUnboundedMouseDrag(); platformGUI.offsetMouseWarp(5, 5)"));
    EXPECT_EQ("false", Eval("platformGUI.isUnboundedMouseDragEnabled()"));
    EXPECT_EQ(juce::Point<float>(-1.0f, -1.0f), main_->Mouse().warpOffset);

    main_->Mouse().warpOffset = {0.0f, 0.0f};   // as a drag leaves it
    ASSERT_EQ("", Run("platformGUI.offsetMouseWarp(-3, 2)"));
    EXPECT_EQ(juce::Point<float>(0.0f, 2.0f), main_->Mouse().warpOffset);
    ASSERT_EQ("", Run("platformGUI.offsetMouseWarp(7, -9)"));
    EXPECT_EQ(juce::Point<float>(7.0f, 0.0f), main_->Mouse().warpOffset);

    main_->Mouse().lastScreenPosition = {7, 9};
    EXPECT_EQ("7 9", Eval("table.concat({platformGUI.getMouseEventScreenPosition()}, ' ')"));
}

TEST_F(MouseScalingTest, CursorNamesAreCheckedAndIgnoredDuringAnUnboundedDrag) {
    struct Case {
        bool unbounded;
        const char* name;
        const char* error;
        juce::MouseCursor expected;
    };
    const Case cases[] = {
        {false, "wait", "", juce::MouseCursor::WaitCursor},
        {false, "finger", "", juce::MouseCursor::PointingHandCursor},
        {true, "hidden", "", juce::MouseCursor::NormalCursor},
        {false, "bogus", "invalid option 'bogus'", juce::MouseCursor::NormalCursor},
    };
    for (const Case& c : cases) {
        // Without this reset the pointing hand set by the finger row would carry over into the
        // rows that expect the cursor to stay normal.
        main_->setMouseCursor(juce::MouseCursor::NormalCursor);
        main_->Mouse().unboundedDragActive = c.unbounded;
        const std::string error = Run(std::string("platformGUI.setMouseCursor('") + c.name + "')");
        if (*c.error) EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        else EXPECT_EQ("", error);
        EXPECT_TRUE(c.expected == main_->getMouseCursor()) << c.name;
    }
    main_->Mouse().unboundedDragActive = false;
}

TEST_F(MouseScalingTest, ScalingIsTheComponentsOwn) {
    ASSERT_EQ("", Run("platformGUI.setScaling(2)"));
    EXPECT_EQ("2", Eval("platformGUI.getScaling()"));
    EXPECT_FLOAT_EQ(2.0f, main_->getTransform().mat00);
    EXPECT_EQ("false", Eval("platformGUI.hasHighDPIScreen()"));
}

// A press handled by the scripts can become an unbounded drag, which its release ends.
TEST_F(MouseScalingTest, AnUnboundedDragStartsInAPressAndEndsAtTheRelease) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
    main_->addToDesktop(0);
    main_->setVisible(true);
    // The callback stores the flag itself, which shows that the drag is already on before the
    // handler returns.
    ASSERT_EQ("", Run("callbacks = {onMouseDown = function() platformGUI.enableUnboundedMouseDrag(0) "
                      "during = platformGUI.isUnboundedMouseDragEnabled() return true end}"));
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent press(source, {10.0f, 10.0f}, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, main_.get(), main_.get(), juce::Time::getCurrentTime(),
                                 {10.0f, 10.0f}, juce::Time::getCurrentTime(), 1, false);
    main_->mouseDown(press);
    EXPECT_EQ("true", Eval("during"));
    // The script passed 0, which Lua counts as true, yet warpBack must be off.
    EXPECT_FALSE(main_->Mouse().warpBack);
    EXPECT_EQ(juce::Point<float>(0.0f, 0.0f), main_->Mouse().warpOffset);
    main_->mouseUp(press);
    EXPECT_EQ("false", Eval("platformGUI.isUnboundedMouseDragEnabled()"));
    Run("callbacks = nil");
}

}  // namespace
}  // namespace kiv::test
