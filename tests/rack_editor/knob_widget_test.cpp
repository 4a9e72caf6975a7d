// Knob and scroll-bar widgets driven by synthetic mouse events on a real undo manager: which
// gestures record a "Move Knob" step, what the groups hear, the bubble after a still press, the
// pointer's angle, the face's fit, and scroll-bar thumbs (whose painting must tell nobody).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/scroll_bar_widget.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor_fixture.h"
#include "widget_test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// A left-button event with a click count (2 for the second press of a double-click).
juce::MouseEvent Click(juce::Component& component, float x, float y, int clicks,
                       juce::ModifierKeys mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)) {
    // The press point equals the position and the event says nothing was dragged, so the event's
    // own drag distance is zero. A widget sees movement only by comparing this event with earlier
    // ones.
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &component, &component, now, {x, y}, now, clicks, false);
}

// One step of a gesture: a press (with its click count), a drag to a point, or a release.
struct Step {
    // y grows downwards: {kDrag, 17, 7} after a plain press at (17, 17) is ten points up.
    enum Kind { kPress, kDrag, kRelease } kind;
    float x = 17;
    float y = 17;
    int clicks = 1;
};

void Play(Knob& knob, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        const juce::MouseEvent e = Click(knob, s.x, s.y, s.clicks);
        switch (s.kind) {
            case Step::kPress: knob.mouseDown(e); break;
            case Step::kDrag: knob.mouseDrag(e); break;
            case Step::kRelease: knob.mouseUp(e); break;
        }
    }
}

class KnobWidgetTest : public RackEditorFixture {};

struct GestureCase {
    const char* name;
    bool hasDefault;
    std::vector<Step> steps;
    std::vector<std::string> undoNames;
    float valueAfter;
};

TEST_F(KnobWidgetTest, EachGestureThatChangesTheValueIsOneMoveKnobStepAndNoOtherIs) {
    using S = Step;
    // All cases start at 4 on a 0 to 10 knob with a sweep of 300 points, so three points make one
    // step of 0.1. Thirty points up give 4 + 1.0 = 5; two points give nothing. In the two drags,
    // 17 to 14 gives 4.1, then 17 to 20 to 23 takes two steps back to 3.9. A drag after the second
    // press must leave the default alone: its 117 points would add 3.9.
    const GestureCase cases[] = {
        {"still press", true, {{S::kPress}, {S::kRelease}}, {}, 4.0f},
        {"drag up 30 points", true, {{S::kPress}, {S::kDrag, 17, 7}, {S::kDrag, 17, -13}, {S::kRelease}},
         {"Move Knob"}, 5.0f},
        {"drag that moves less than a step", true, {{S::kPress}, {S::kDrag, 17, 15}, {S::kRelease}}, {}, 4.0f},
        {"double-click away from the default", true,
         {{S::kPress}, {S::kRelease}, {S::kPress, 17, 17, 2}, {S::kRelease}}, {"Move Knob"}, 2.0f},
        {"double-click without a default", false,
         {{S::kPress}, {S::kRelease}, {S::kPress, 17, 17, 2}, {S::kRelease}}, {}, 4.0f},
        {"drag after the second press of a double-click", true,
         {{S::kPress}, {S::kRelease}, {S::kPress, 17, 17, 2}, {S::kDrag, 17, -100}, {S::kRelease}},
         {"Move Knob"}, 2.0f},
        {"two drags", true,
         {{S::kPress}, {S::kDrag, 17, 14}, {S::kRelease}, {S::kPress}, {S::kDrag, 17, 20}, {S::kDrag, 17, 23}, {S::kRelease}},
         {"Move Knob", "Move Knob"}, 3.9f},
    };
    for (const GestureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A patch per case keeps the undo lists apart; the fixture's patch would still hold the
        // names of earlier cases.
        RackEditorPatch local;
        float value = 4.0f;
        Knob knob(KnobStyle{});
        knob.SetUndoRedoManager(&local.Undo());
        knob.BindValue(Word(&value), 0, 10);
        if (c.hasDefault) knob.SetDefaultValue(2.0);
        testing::internal::CaptureStderr();
        Play(knob, c.steps);
        // Every finalize or cancel matches a begin of the same gesture.
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("UndoRedoManager::"), std::string::npos);
        EXPECT_EQ(local.UndoNames(), c.undoNames);
        EXPECT_FALSE(local.Undo().IsPending());
        EXPECT_NEAR(value, c.valueAfter, 1e-5);
    }
}

// The double-click from 4 in the table above records the way to the default 2. Here the value is 2
// already, so the same four events must leave neither a name on the list nor a step open.
TEST_F(KnobWidgetTest, ADoubleClickAtTheDefaultRecordsNothing) {
    float value = 2.0f;
    Knob knob(KnobStyle{});
    knob.SetUndoRedoManager(&patch.Undo());
    knob.BindValue(Word(&value), 0, 10);
    knob.SetDefaultValue(2.0);
    Play(knob, {{Step::kPress}, {Step::kRelease}, {Step::kPress, 17, 17, 2}, {Step::kRelease}});
    EXPECT_TRUE(patch.UndoNames().empty());
    EXPECT_FALSE(patch.Undo().IsPending());
}

// No undo manager is set, so the gesture has to work without one. Each drag of three points is one
// step of 0.1, hence two "changed" between one "begins" and one "ends", and a value of 0.2.
TEST_F(KnobWidgetTest, ADragTellsTheGroupsBeginsChangesEndsAndWritesTheModuleValue) {
    float value = 0.0f;
    Knob knob(KnobStyle{});
    knob.BindValue(Word(&value), 0, 10);
    EventRecorder recorder;
    recorder.Watch(knob);
    Play(knob, {{Step::kPress}, {Step::kDrag, 17, 14}, {Step::kDrag, 17, 11}, {Step::kRelease}});
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"begins", "changed", "changed", "ends"}));
    EXPECT_FLOAT_EQ(value, 0.2f);
    // Shift and Ctrl drag in fine steps.
    Play(knob, {{Step::kPress}});
    // The press had no modifiers, so fine mode must come from the drag events. The mouse goes from
    // y 17 to 11 to 8, nine points at three per step: 3 * 0.005 = 0.015 on top of 0.2. Plain steps
    // would have added 0.3.
    knob.mouseDrag(Click(knob, 17, 11, 1, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier)));
    knob.mouseDrag(Click(knob, 17, 8, 1, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier)));
    knob.mouseUp(Click(knob, 17, 8, 1));
    EXPECT_NEAR(value, 0.215f, 1e-6);   // three fine steps of 0.005
}

TEST_F(KnobWidgetTest, AStillPressShowsTheBubbleAfterAMomentAndTheReleaseHidesIt) {
    juce::Component panel;
    panel.setSize(200, 200);
    float value = 2.5f;
    Knob knob(KnobStyle{});
    // The bubble is expected as a child of this panel, not of the knob: JUCE clips a child to its
    // parent, and a small knob would cut the bubble off.
    panel.addAndMakeVisible(knob);
    knob.BindValue(Word(&value), 0, 5);
    knob.SetupBubble(GetSharedVoltFormatters().percent5V, nullptr, nullptr);
    ASSERT_NE(knob.GetBubble(), nullptr);
    knob.mouseDown(Click(knob, 17, 17, 1));
    EXPECT_TRUE(knob.IsBubblePending());
    // The bubble waits after the press and Tick is what brings it up, so the test keeps ticking
    // until it is visible.
    ASSERT_TRUE(PumpUntil([&] {
        knob.Tick();
        return knob.GetBubble()->isVisible();
    }));
    EXPECT_EQ(knob.GetBubble()->getParentComponent(), &panel);
    EXPECT_EQ(knob.GetBubble()->GetText(), "50%");
    knob.mouseUp(Click(knob, 17, 17, 1));
    EXPECT_FALSE(knob.GetBubble()->isVisible());

    // A drag shows it at once and follows the value.
    knob.mouseDown(Click(knob, 17, 17, 1));
    // Three points are a hundredth of the range, 0.05 of 5, so 2.5 becomes 2.55 and the text 51%.
    // No Tick runs here: the drag itself has to end the wait and show the bubble.
    knob.mouseDrag(Click(knob, 17, 14, 1));
    EXPECT_FALSE(knob.IsBubblePending());
    EXPECT_TRUE(knob.GetBubble()->isVisible());
    EXPECT_EQ(knob.GetBubble()->GetText(), "51%");
    knob.mouseUp(Click(knob, 17, 14, 1));
    EXPECT_FALSE(knob.GetBubble()->isVisible());
}

// The colour under a point of the rendered knob.
bool IsPointerColour(const juce::Image& image, float x, float y) {
    // getPixelAt gives transparent black outside the image, so a point off the picture counts as
    // not covered. The alpha limit leaves out the pointer's soft edge, which is red but partly
    // transparent where nothing lies behind it.
    const juce::Colour c = image.getPixelAt(juce::roundToInt(x), juce::roundToInt(y));
    return c.getAlpha() > 200 && c.getRed() > 200 && c.getGreen() < 60;
}

TEST_F(KnobWidgetTest, ThePointerTurnsFromLowerLeftThroughTopToLowerRight) {
    KnobStyle style;
    style.diameter = 40;
    style.pointerColour = 0xffff0000;
    style.pointerWidth = 3.0f;
    // Both radii are fractions of the knob's radius of 20, so the pointer runs from 4 to 18 points
    // off the centre. The sample at 0.6, 12 points out, lies well inside.
    style.pointerInnerRadius = 0.2f;
    style.pointerOuterRadius = 0.9f;
    struct Case {
        double position;
        double degrees;
    };
    // The sweep is 300 degrees with the top in its middle: angle = -150 + 300 * position, so 0.25
    // gives -75.
    for (const Case& c : {Case{0.0, -150.0}, Case{0.5, 0.0}, Case{1.0, 150.0}, Case{0.25, -75.0}}) {
        Knob knob(style);
        knob.AdjustBounds();
        knob.SetRange(0, 1);
        knob.SetValue(c.position, false);
        const juce::Image image = Render(knob);
        const double a = c.degrees * juce::MathConstants<double>::pi / 180.0;
        // The angle counts clockwise from the top and y grows downwards, so x takes the sine and y
        // the negative cosine. Position 0: sin(-150) = -0.5 and cos(-150) = -0.87 give about (14,
        // 30.4), the lower left.
        const float px = 20.0f + 20.0f * 0.6f * static_cast<float>(std::sin(a));
        const float py = 20.0f - 20.0f * 0.6f * static_cast<float>(std::cos(a));
        EXPECT_TRUE(IsPointerColour(image, px, py)) << "position " << c.position;
        // Nothing on the opposite side.
        EXPECT_FALSE(IsPointerColour(image, 40.0f - px, 40.0f - py)) << "position " << c.position;
    }
}

TEST_F(KnobWidgetTest, APointerWithoutLengthIsADotAndALeftAlignedFaceSitsAtTheFramesLeftEnd) {
    struct Case {
        const char* name;
        // Fractions of the radius. With 0.75 for both, the pointer has no length and sits at y =
        // 20 - 0.75 * 20 = 5. Round ends make it a dot as wide as the pointer, about y 3 to 7;
        // square ends add nothing, so that case has no covered point to test.
        float inner, outer;
        bool rounded;
        bool leftAligned;
        // In the 100 by 40 frame the face is still 40 wide: its middle is at x 50 when centred and
        // at x 20 when left-aligned. The two wide cases swap these points, so a misplaced face
        // fails both checks.
        juce::Rectangle<int> frame;
        juce::Point<float> lit;       // a point the pointer covers
        juce::Point<float> unlit;     // a point it does not
    };
    // Diameter 40, pointer straight up (position 0.5).
    const Case cases[] = {
        {"rounded dot at 0.75 of the radius", 0.75f, 0.75f, true, false, {0, 0, 40, 40}, {20, 5}, {20, 12}},
        {"square-ended dot draws next to nothing", 0.75f, 0.75f, false, false, {0, 0, 40, 40}, {-1, -1}, {20, 5}},
        {"centred in a wide frame", 0.0f, 0.9f, true, false, {0, 0, 100, 40}, {50, 10}, {20, 10}},
        {"left-aligned in a wide frame", 0.0f, 0.9f, true, true, {0, 0, 100, 40}, {20, 10}, {50, 10}},
    };
    for (const Case& c : cases) {
        KnobStyle style;
        style.diameter = 40;
        style.pointerColour = 0xffff0000;
        style.pointerWidth = 4.0f;
        style.pointerInnerRadius = c.inner;
        style.pointerOuterRadius = c.outer;
        style.roundedPointerEnds = c.rounded;
        Knob knob(style);
        knob.setSize(c.frame.getWidth(), c.frame.getHeight());
        knob.AdjustBounds();
        knob.SetLeftAligned(c.leftAligned);
        knob.SetValue(0.5, false);
        const juce::Image image = Render(knob);
        // A negative x marks a case without a covered point.
        if (c.lit.x >= 0) EXPECT_TRUE(IsPointerColour(image, c.lit.x, c.lit.y)) << c.name;
        EXPECT_FALSE(IsPointerColour(image, c.unlit.x, c.unlit.y)) << c.name;
    }
}

TEST_F(KnobWidgetTest, PaintingShowsTheModuleValueUnlessTheKnobIsHeld) {
    float value = 1.0f;
    Knob knob(KnobStyle{});
    knob.BindValue(Word(&value), 0, 10);
    EventRecorder recorder;
    recorder.Watch(knob);
    value = 7.0f;   // moved by automation
    // The picture is not needed; painting is what makes the knob fetch the module's 7. No event
    // may follow, since the change did not come from a gesture.
    Render(knob);
    EXPECT_DOUBLE_EQ(knob.GetValue(), 7.0);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(KnobWidgetTest, ATallFaceGrowsTheKnobDownAndStaysInItsFrame) {
    PrivateBitmaps bitmaps;
    bitmaps.Write("knob-test-tall-face", 180);   // 90 points at scaling 0.5
    KnobStyle style;
    style.diameter = 40;
    style.imageName = "knob-test-tall-face";
    Knob knob(style);
    ASSERT_TRUE(knob.GetFaceImage().isValid());
    knob.setBounds(10, 20, 40, 40);
    knob.AdjustBounds();
    // The picture is 90 points high, so the knob grows by 50 at the bottom while its top left
    // corner stays put. The recorded frame keeps the original 40 by 40 in the knob's own
    // coordinates, and fitting again must not grow it further.
    EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(10, 20, 40, 90));
    EXPECT_EQ(knob.GetRecordedFrame(), juce::Rectangle<int>(0, 0, 40, 40));
    knob.AdjustBounds();
    EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(10, 20, 40, 90));

    testing::internal::CaptureStderr();
    // A diameter of 40 fits a 30 by 30 frame in neither direction. The whole output is compared,
    // so the vertical message must come first and nothing else may be printed.
    Knob narrow(style);
    narrow.setBounds(0, 0, 30, 30);
    narrow.AdjustBounds();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Knob::AdjustBoundsImp: knob diameter doesn't fit the component's frame vertically.\n"
              "Knob::AdjustBoundsImp: knob diameter doesn't fit the component's frame horizontally.\n");
}

TEST_F(KnobWidgetTest, ValueListsBindAndSnapToTheirValues) {
    float value = 3.0f;
    Knob knob(KnobStyle{});
    // 3 is not in the list and lies midway between 2 and 4; binding takes the lower one and writes
    // it back to the module. Positions count places, not values: 2 is at index 2 of 0 to 3, hence
    // 2/3, although it is half of the top value.
    knob.BindValueList(Word(&value), {0, 1, 2, 4}, 1.0f);
    EXPECT_DOUBLE_EQ(knob.GetPosition(), 2.0 / 3.0);
    EXPECT_EQ(value, 2.0f);
    // Set after binding, so the correction from 3 to 2 cannot land on this undo list.
    knob.SetUndoRedoManager(&patch.Undo());
    // One value is a third of the 300-point sweep.
    Play(knob, {{Step::kPress}, {Step::kDrag, 17, -90}, {Step::kRelease}});
    // From y 17 to -90 is 107 points, just over the 100 that one value takes, so 2 moves on to 4.
    EXPECT_EQ(value, 4.0f);
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Move Knob"});
}

TEST_F(KnobWidgetTest, EveryKnobTypeHasAFacePictureOfItsDiameterThatAKnobCanWear) {
    struct Case {
        const char* type;
        int diameter;
        bool light;
    };
    const Case cases[] = {
        {"3x-knob-modern", 38, false},     {"2x-knob-modern", 28, false},    {"3x-knob-vintage", 38, false},
        {"2x-knob-vintage", 28, false},    {"1x-knob-light-grey", 16, true}, {"1x-knob-dark-grey", 16, false},
        {"2x-effect-knob", 29, false},
    };
    for (const Case& c : cases) {
        const juce::Image face = LoadImage(c.type);
        ASSERT_TRUE(face.isValid()) << c.type;
        EXPECT_EQ(face.getWidth(), 2 * c.diameter) << c.type;
        EXPECT_EQ(face.getHeight(), 2 * c.diameter) << c.type;

        KnobStyle style;
        style.diameter = c.diameter;
        style.imageName = c.type;
        // Without a pointer the pixels read below belong to the face alone.
        style.pointerWidth = 0.0f;
        Knob knob(style);
        knob.AdjustBounds();
        EXPECT_EQ(knob.getBounds(), juce::Rectangle<int>(0, 0, c.diameter, c.diameter)) << c.type;
        const juce::Image image = Render(knob, 2.0f);
        // At scale 2 the image's middle is (d, d) for a diameter d. This point is halfway from
        // there to the lower left corner, (19, 57) of 76 by 76 for 38. That is about 0.71 of the
        // radius out, so still on the round face.
        const juce::Colour centre = image.getPixelAt(c.diameter / 2, c.diameter * 3 / 2);
        EXPECT_EQ(centre.getAlpha(), 255) << c.type;
        EXPECT_EQ(centre.getBrightness() > 0.5f, c.light) << c.type;
        // Round: the corners stay clear.
        EXPECT_LT(image.getPixelAt(1, 1).getAlpha(), 20) << c.type;
    }
}

// A listener whose reaction to a change throws.
class ThrowingListener : public KnobListener {
public:
    void OnKnobValueChanged(KnobBase*, double) override { throw std::runtime_error("listener failed"); }
};

TEST_F(KnobWidgetTest, NothingAListenerThrowsLeavesAMouseHandler) {
    float value = 1.0f;
    Knob knob(KnobStyle{});
    knob.BindValue(Word(&value), 0, 10);
    knob.SetUndoRedoManager(&patch.Undo());
    ThrowingListener listener;
    knob.AddListener(&listener);
    testing::internal::CaptureStderr();
    // Seven points are two steps, enough to reach the listener and make it throw inside mouseDrag.
    // The handler has to catch that and print it behind its own name.
    EXPECT_NO_THROW(Play(knob, {{Step::kPress}, {Step::kDrag, 17, 10}, {Step::kRelease}}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Knob::mouseDrag: listener failed"), std::string::npos);
    // The gesture still ends as one step.
    EXPECT_FALSE(patch.Undo().IsPending());
    EXPECT_EQ(patch.UndoNames().size(), 1u);
}

class ScrollBarTest : public RackEditorFixture {};

// Selecting a division divides the first length by that entry and keeps the centre. {1, 2, 4}
// starts 100 long with its centre at 50; entry 2 makes it 100 / 4 = 25, starting at 37.5. With {1,
// 0.5} the length becomes 100 / 0.5 = 200, and the start 50 - 100 = -50 is clamped to 0.
TEST_F(ScrollBarTest, ThumbLengthComesFromTheDivisionCountAndASelectionKeepsItsCentre) {
    struct Case {
        std::vector<float> divisions;
        float length;
        int select;
        float selectedLength;
        float selectedStart;
    };
    const Case cases[] = {
        {{1, 2, 4, 8}, 200, 1, 100, 50},   // four: the whole track, then half of it around the centre
        {{1, 2, 4}, 100, 1, 50, 25},       // others: half the track
        {{1, 2, 4}, 100, 2, 25, 37.5f},
        {{1, 0.5f}, 100, 1, 200, 0},       // longer than the track: clamped to its start
    };
    for (const Case& c : cases) {
        ScrollBar bar(ScrollBarStyle{});
        bar.setSize(200, 10);
        bar.SetThumbDivisions(c.divisions);
        EXPECT_FLOAT_EQ(bar.GetThumb().getWidth(), c.length);
        EXPECT_FLOAT_EQ(bar.GetThumb().getHeight(), 6.0f);
        EXPECT_FLOAT_EQ(bar.GetThumb().getY(), 2.0f);
        bar.SelectThumbDivision(c.select);
        EXPECT_FLOAT_EQ(bar.GetThumb().getWidth(), c.selectedLength) << c.divisions.size() << " select " << c.select;
        EXPECT_FLOAT_EQ(bar.GetThumb().getX(), c.selectedStart) << c.divisions.size() << " select " << c.select;
    }
    // A vertical bar measures along its height.
    ScrollBar vertical(ScrollBarStyle{});
    // The style is the same as above, so the direction comes from the shape alone. Two divisions
    // give half of 120, and the margin of 2 across the track is now in x.
    vertical.setSize(10, 120);
    vertical.SetThumbDivisions({1, 2});
    EXPECT_FLOAT_EQ(vertical.GetThumb().getHeight(), 60.0f);
    EXPECT_FLOAT_EQ(vertical.GetThumb().getX(), 2.0f);
}

// Counts every value change the bar tells its listeners.
class ChangeCounter : public KnobListener {
public:
    void OnKnobValueChanged(KnobBase*, double) override { ++changes; }
    int changes = 0;
};

TEST_F(ScrollBarTest, PaintingFollowsTheModuleValueWithoutTellingAnyone) {
    struct Case {
        float value;
        std::vector<float> divisions;
        // The thumb starts at fraction * (track - thumb length). A thumb of 100 on a track of 200
        // can travel 100, so 0.25 puts it at 25. A thumb of 200 cannot travel, and its place says
        // nothing about the value, so 0.5 is reported for 0.6.
        float thumbX;
        float fraction;
    };
    const Case cases[] = {
        {1.0f, {1, 2}, 100, 1.0f},      // flush with the track's end
        {0.25f, {1, 2}, 25, 0.25f},
        {0.6f, {1, 2, 4, 8}, 0, 0.5f},  // a thumb filling the track sits at the middle fraction
    };
    for (const Case& c : cases) {
        float value = c.value;
        ScrollBar bar(ScrollBarStyle{});
        bar.setSize(200, 10);
        bar.BindValue(Word(&value), 0, 1);
        bar.SetThumbDivisions(c.divisions);
        bar.SetDisplayFlag(true);
        ChangeCounter counter;
        bar.AddListener(&counter);
        EventRecorder recorder;
        recorder.Watch(bar);
        Render(bar);
        EXPECT_FLOAT_EQ(bar.GetThumb().getX(), c.thumbX) << c.value;
        EXPECT_FLOAT_EQ(bar.GetThumbFraction(), c.fraction) << c.value;
        EXPECT_EQ(counter.changes, 0) << c.value;
        EXPECT_TRUE(recorder.events.empty()) << c.value;
        // Painting must not write back either: the full-length thumb reports 0.5 while the module
        // keeps its 0.6.
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(ScrollBarTest, AnInteractiveBarJumpsToTheMouseInOneMoveKnobStep) {
    float value = 0.0f;
    ScrollBar bar(ScrollBarStyle{});
    bar.setSize(200, 10);
    bar.BindValue(Word(&value), 0, 1);
    bar.SetThumbDivisions({1, 2});
    bar.SetDisplayFlag(true);
    bar.SetUndoRedoManager(&patch.Undo());
    bar.mouseDown(Click(bar, 100, 5, 1));   // thumb of 100 centred on x 100: fraction 0.5
    EXPECT_FLOAT_EQ(value, 0.5f);
    // Centred on 190 the thumb would start at 140, past its last place at 100, so it is clamped
    // there and the value is 1.0. Press and drag share one undo step although the press has
    // already moved the value.
    bar.mouseDrag(Click(bar, 190, 5, 1));
    EXPECT_FLOAT_EQ(value, 1.0f);
    bar.mouseUp(Click(bar, 190, 5, 1));
    EXPECT_EQ(patch.UndoNames(), std::vector<std::string>{"Move Knob"});

    // A passive bar does not follow the mouse.
    float passiveValue = 0.0f;
    ScrollBar passive(ScrollBarStyle{});
    // Same size, range and thumb as the bar above, but without the display flag and the undo
    // manager. The press at x 100 that gave 0.5 there must leave 0 here.
    passive.setSize(200, 10);
    passive.BindValue(Word(&passiveValue), 0, 1);
    passive.SetThumbDivisions({1, 2});
    passive.mouseDown(Click(passive, 100, 5, 1));
    passive.mouseUp(Click(passive, 100, 5, 1));
    EXPECT_EQ(passiveValue, 0.0f);
}

}  // namespace
}  // namespace QuorvelanderGUI::test
