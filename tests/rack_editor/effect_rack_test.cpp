// The effect rack: stacking frames, the title bar's areas, dragging within the view, the shadow the
// overlay draws while it shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rack_editor/rack/effect_rack.h"
#include "rack_test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// Sends hand-made mouse events and visibility changes to the effect rack and checks its geometry,
// drag state and painted pixels. EventAt builds a left-button event in the rack's own coordinates,
// and the tests pass it straight to mouseDown and mouseDrag without going through a real window.
// MakeRacks must run before GetEffectRack is used, because the racks own the window under test.
// Visibility is switched through the racks and read back from them, while position and drag state
// are read from the rack itself.
juce::MouseEvent EventAt(juce::Component& c, juce::Point<float> at, juce::Point<float> downAt) {
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downAt, now,
                            1, at != downAt);
}

class EffectRackTest : public RackSystemFixture {};

TEST_F(EffectRackTest, FramesStackBelowTheTitleBarAndLoseTheirPermissions) {
    MakeRacks();
    EffectRack& rack = *racks->GetEffectRack();
    EXPECT_EQ(rack.getBounds(), juce::Rectangle<int>(438, 136, 267, 40));
    EXPECT_FALSE(racks->IsEffectRackVisible());
    std::unique_ptr<ModuleGUIPanel> first(NewFrame(240, 100));
    std::unique_ptr<ModuleGUIPanel> second(NewFrame(240, 80));
    racks->AddToEffectRack(first.get());
    racks->AddToEffectRack(second.get());
    EXPECT_EQ(first->getPosition(), juce::Point<int>(10, 30));
    // The second frame starts at 30 + 100 + 2 = 132: title bar, first frame, gap. The height then
    // is 132 + 80 + 10 = 222, and with no frames only 30 + 10 = 40 remains.
    EXPECT_EQ(second->getPosition(), juce::Point<int>(10, 132));
    EXPECT_EQ(rack.getHeight(), 222);
    EXPECT_EQ(rack.getWidth(), 267);
    for (ModuleGUIPanel* frame : {first.get(), second.get()}) {
        EXPECT_FALSE(frame->CanDuplicate());
        EXPECT_FALSE(frame->CanMove());
        EXPECT_TRUE(frame->isVisible());
        EXPECT_EQ(frame->getParentComponent(), &rack);
    }
    // The caller keeps the frames: they leave the window when they go.
    first.reset();
    // Both frames are destroyed while the rack still lives, so the rack must not delete them or
    // keep them as children.
    second.reset();
    EXPECT_EQ(rack.getNumChildComponents(), 0);
}

TEST_F(EffectRackTest, TheTitleBarStartsDragsAndCloses) {
    struct Case {
        juce::Point<float> at;
        bool drags;
        bool closes;
    };
    // The title bar is 30 high. Up to x = 239 it drags, from 240 to 266 it closes, and 267 is
    // already outside the 267 wide window. A press at y = 30 lands below the bar and does neither.
    const Case cases[] = {
        {{239, 29}, true, false}, {{0, 0}, true, false},    {{240, 0}, false, true},
        {{266, 29}, false, true}, {{267, 10}, false, false}, {{100, 30}, false, false},
    };
    MakeRacks();
    EffectRack& rack = *racks->GetEffectRack();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.toString().toStdString());
        // A closing case hides the window, so it is shown again before every press.
        racks->SetEffectRackVisible(true);
        rack.mouseDown(EventAt(rack, c.at, c.at));
        // No mouseUp is sent between cases, so the press on the close area right after a dragging
        // one must itself leave the drag state off.
        EXPECT_EQ(rack.IsDragging(), c.drags);
        EXPECT_EQ(racks->IsEffectRackVisible(), !c.closes);
    }
}

TEST_F(EffectRackTest, DraggingKeepsTheTitleBarInsideTheView) {
    struct Case {
        const char* what;
        juce::Point<float> by;
        juce::Point<int> lands;
    };
    MakeRacks(3, 1000);   // 1000 x 834
    // Half the width may leave the view sideways: 267 / 2 = 133 in whole points, so x runs from
    // -133 to 1000 - 133 = 867. Vertically the 30 high title bar stays whole, so y runs from 0 to
    // 834 - 30 = 804.
    const Case cases[] = {
        {"a little", {20, 10}, {458, 146}},
        {"far left", {-5000, 0}, {-133, 136}},
        {"far up", {0, -5000}, {438, 0}},
        {"far down", {0, 5000}, {438, 834 - 30}},
        {"far right", {5000, 0}, {1000 - 133, 136}},
    };
    EffectRack& rack = *racks->GetEffectRack();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rack.setTopLeftPosition(438, 136);
        const juce::Point<float> grip(100, 10);
        rack.mouseDown(EventAt(rack, grip, grip));
        ASSERT_TRUE(rack.IsDragging());
        rack.mouseDrag(EventAt(rack, grip + c.by, grip));
        EXPECT_EQ(rack.getPosition(), c.lands);
    }
}

TEST_F(EffectRackTest, TheOverlayDrawsTheShadowOnlyWhileTheWindowShows) {
    MakeRacks(2, 1000);
    const juce::Point<int> beside(438 - 10, 136 + 20);   // in the shadow, outside the window
    // Every call paints into a new transparent image, so a non-zero alpha can only come from this
    // one paint of the overlay.
    auto alphaBeside = [&] {
        juce::Image image(juce::Image::ARGB, racks->getWidth(), racks->getHeight(), true);
        juce::Graphics g(image);
        racks->GetRackOverlay().paint(g);
        return image.getPixelAt(beside.x, beside.y).getAlpha();
    };
    EXPECT_EQ(alphaBeside(), 0);
    racks->SetEffectRackVisible(true);
    EXPECT_GT(alphaBeside(), 0);
    racks->SetEffectRackVisible(false);
    EXPECT_EQ(alphaBeside(), 0);
}

TEST_F(EffectRackTest, TheWindowPaintsItsBackgroundOutlineAndTitlePictures) {
    MakeRacks();
    EffectRack& rack = *racks->GetEffectRack();
    const juce::Image image = Render(rack);
    EXPECT_EQ(image.getPixelAt(0, 0).getARGB(), EffectRack::kOutlineArgb);
    // The point lies below the 30 high title bar and left of the frames' inset of 10, so neither
    // pictures nor frames can cover the background there.
    EXPECT_EQ(image.getPixelAt(5, 35).getARGB(), EffectRack::kBackgroundArgb);
    EXPECT_TRUE(LoadImage(EffectRack::kGripImageName).isValid());
    EXPECT_TRUE(LoadImage(EffectRack::kCloseImageName).isValid());
    // The close box's cross is light on the dark window.
    bool lightInCloseBox = false;
    for (int y = 8; y < 22; ++y)
        for (int x = 243; x < 257; ++x) lightInCloseBox |= image.getPixelAt(x, y).getBrightness() > 0.6f;
    EXPECT_TRUE(lightInCloseBox);
}

}  // namespace
}  // namespace QuorvelanderGUI::test
