// Small displays: the CV level bar (unipolar and from the middle, an empty range, a poll before
// its value is bound, no poll while hidden), the envelope picture's segment layout and hold column, and the needle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rack_editor/widgets/cv_level_display.h"
#include "rack_editor/widgets/eight_segment_env_display.h"
#include "rack_editor/widgets/needle.h"
#include "rack_editor_fixture.h"

namespace QuorvelanderGUI::test {
namespace {

class SmallDisplaysTest : public RackEditorFixture {};

// The expected bar is x, y, width, height in the display's own coordinates, with y growing
// downward. For a range around zero one end of the bar is pinned half a point past the middle, so
// a value of zero still leaves a visible line.
struct BarCase {
    float min, max;
    int width, height;
    float value;
    juce::Rectangle<float> bar;
};

TEST_F(SmallDisplaysTest, TheLevelBarRisesFromAnEdgeOrGrowsFromTheMiddle) {
    const BarCase cases[] = {
        {-5, 5, 10, 100, 5, {0, 0, 10, 50.5f}},        // just below the middle, upward
        {-5, 5, 10, 100, 0, {0, 49.5f, 10, 1}},        // a one-point line at the middle
        {-5, 5, 10, 100, -5, {0, 49.5f, 10, 50.5f}},
        {-5, 5, 100, 10, 5, {49.5f, 0, 50.5f, 10}},    // horizontal: to the right
        {-5, 5, 100, 10, -2, {30, 0, 20.5f, 10}},
        {0, 10, 100, 10, 5, {0, 0, 50, 10}},           // unipolar from the left
        {0, 10, 10, 100, 5, {0, 50, 10, 100}},         // from the bottom (the component clips it)
    };
    for (const BarCase& c : cases) {
        // The display is handed a pointer, so the value is a local declared before it and outlives
        // it.
        float value = c.value;
        kiv::ui::CVLevelDisplay display(juce::Colours::orange, c.min, c.max, 0);
        display.setSize(c.width, c.height);
        // No poll runs between binding and GetBarArea, so the area has to reflect the bound value
        // straight away.
        display.SetValuePointer(&value);
        EXPECT_EQ(c.bar, display.GetBarArea()) << c.min << ".." << c.max << " " << c.width << "x" << c.height << " at " << c.value;
    }
}

TEST_F(SmallDisplaysTest, AFullBipolarBarIsDrawnUpToItsHalfPoint) {
    float value = 5.0f;
    kiv::ui::CVLevelDisplay display(juce::Colours::white, -5, 5, 0);
    display.setSize(10, 100);
    display.SetValuePointer(&value);
    // The bar covers y 0 to 50.5. Rows 0 to 49 are fully covered, row 50 is half covered and
    // blends to about half of 255, and row 51 is untouched.
    const juce::Image image = Render(display);
    EXPECT_EQ(255, image.getPixelAt(5, 0).getAlpha());
    EXPECT_EQ(255, image.getPixelAt(5, 49).getAlpha());
    EXPECT_NEAR(128, image.getPixelAt(5, 50).getAlpha(), 1) << "half a point";
    EXPECT_EQ(0, image.getPixelAt(5, 51).getAlpha());
}

TEST_F(SmallDisplaysTest, AnEmptyRangeDrawsNoBarAndDividesByNothing) {
    // With min equal to max, a plain (value - min) / (max - min) would give 0/0 for 3 and minus
    // infinity for 0 and -1. A scale of 0 keeps the rectangle finite and the picture blank.
    for (const float value : {3.0f, 0.0f, -1.0f}) {
        float v = value;
        kiv::ui::CVLevelDisplay display(juce::Colours::white, 3, 3, 0);
        display.setSize(10, 100);
        display.SetValuePointer(&v);
        EXPECT_EQ(0.0f, display.GetScale());
        const juce::Rectangle<float> bar = display.GetBarArea();
        EXPECT_TRUE(std::isfinite(bar.getY()) && std::isfinite(bar.getHeight())) << value;
        const juce::Image image = Render(display);
        for (int y = 0; y < 100; y += 7) EXPECT_EQ(0, image.getPixelAt(5, y).getAlpha()) << value << " row " << y;
    }
}

TEST_F(SmallDisplaysTest, APollBeforeTheValueIsBoundDoesNothing) {
    kiv::ui::CVLevelDisplay display(juce::Colours::white, 0, 10, 30);
    display.setSize(10, 100);
    // The timer runs from construction, so a poll can arrive before SetValuePointer; calling the
    // callback directly reproduces that without waiting on the message loop.
    EXPECT_TRUE(display.isTimerRunning());
    display.timerCallback();
    // Row 99 is where a vertical unipolar bar starts, so it would be the first to show a stray
    // bar. Row 0 below is reached only at full scale, here 10 of 10.
    EXPECT_EQ(0, Render(display).getPixelAt(5, 99).getAlpha());
    float value = 10.0f;
    display.SetValuePointer(&value);
    display.timerCallback();
    EXPECT_EQ(255, Render(display).getPixelAt(5, 0).getAlpha());
    kiv::ui::CVLevelDisplay still(juce::Colours::white, 0, 10, 0.5f);
    EXPECT_FALSE(still.isTimerRunning()) << "a rate below 1 polls never";
}

// Counts its calls: the message-loop passes in which a timer of the same pace was due.
struct PaceTimer : juce::Timer {
    int calls = 0;
    void timerCallback() override { ++calls; }
};

// A level display that counts its polls.
class CountedLevelDisplay : public kiv::ui::CVLevelDisplay {
public:
    using CVLevelDisplay::CVLevelDisplay;
    // Counts before handing on to the base, so timer polls and those made directly by the display
    // land in the same counter.
    void timerCallback() override {
        ++polls;
        CVLevelDisplay::timerCallback();
    }
    int polls = 0;
};

// The rack is not put on the desktop, so isShowing() would be false throughout; what counts here
// is the visible flag of the display and its parents.
TEST_F(SmallDisplaysTest, TheLevelPollStopsWhileAParentIsHiddenAndPollsAtOnceWhenShownAgain) {
    juce::Component rack, page, hiddenPage;
    rack.setVisible(true);
    rack.addAndMakeVisible(page);
    rack.addChildComponent(hiddenPage);
    float value = 0.0f;
    CountedLevelDisplay display(juce::Colours::white, 0, 10, 30);
    display.setSize(10, 100);
    display.SetValuePointer(&value);
    page.addAndMakeVisible(display);
    ASSERT_TRUE(display.isTimerRunning());
    // Two polls prove that the timer really fires before the test relies on its silence.
    ASSERT_TRUE(PumpUntil([&] { return display.polls >= 2; }));

    struct Row {
        const char* what;
        juce::Component* hidden;
    };
    // One row hides the direct parent, the other the grandparent. JUCE calls visibilityChanged
    // only on the component whose flag changed, so the display has to follow its ancestors itself.
    for (const Row& row : {Row{"its page hidden", &page}, Row{"the rack hidden", &rack}}) {
        SCOPED_TRACE(row.what);
        row.hidden->setVisible(false);
        EXPECT_FALSE(display.isTimerRunning());
        const int polls = display.polls;
        PaceTimer pace;
        pace.startTimerHz(30);
        // Three ticks at the display's own rate show that enough time passed for it to have
        // polled. Without them an unchanged count would prove nothing.
        ASSERT_TRUE(PumpUntil([&] { return pace.calls >= 3; }));
        EXPECT_EQ(display.polls, polls) << "no poll while hidden";
        row.hidden->setVisible(true);
        EXPECT_TRUE(display.isTimerRunning());
        // Nothing is pumped since setVisible, so this one poll happened inside that call. The wait
        // for polls + 3 then needs two more from the restarted timer.
        EXPECT_EQ(display.polls, polls + 1) << "a poll at once when shown";
        EXPECT_TRUE(PumpUntil([&] { return display.polls >= polls + 3; }));
    }
    // Moved onto a hidden page, then that page shown.
    hiddenPage.addAndMakeVisible(display);
    EXPECT_FALSE(display.isTimerRunning());
    hiddenPage.setVisible(true);
    EXPECT_TRUE(display.isTimerRunning());
    // A page's tick polls it and its own timer stops until it is shown again.
    const int polls = display.polls;
    display.Tick();
    // Tick polls synchronously, through the counting override, and exactly once.
    EXPECT_EQ(display.polls, polls + 1);
    EXPECT_FALSE(display.isTimerRunning());
    PaceTimer pace;
    pace.startTimerHz(30);
    ASSERT_TRUE(PumpUntil([&] { return pace.calls >= 3; }));
    EXPECT_EQ(display.polls, polls + 1) << "no poll of its own while a tick serves it";
    // Hiding and showing again hands polling back to the display's own timer, with no message loop
    // pass in between.
    hiddenPage.setVisible(false);
    hiddenPage.setVisible(true);
    EXPECT_TRUE(display.isTimerRunning());
}

class EnvelopeDisplayTest : public RackEditorFixture {
protected:
    // 4 points of margin on a 108 x 58 display: 100 points to share across.
    EnvelopeDisplayTest() {
        display.setSize(108, 58);
        display.SetColours(0xffdfdfdf, 0xff000000, 0xff404040, 0xffefa658, 1.5f, 4.0f, 1.0f);
    }
    std::vector<float> Widths() const {
        std::vector<float> widths;
        for (const auto& place : display.GetSegmentPlaces()) widths.push_back(place.width);
        return widths;
    }
    EightSegmentEnvDisplay display;
};

TEST_F(EnvelopeDisplayTest, SegmentsShareTheWidthByDurationAndTheHoldTakesAColumn) {
    const std::vector<float> levels = {0.0f, 0.3f, 0.3f, 1.0f};
    const std::vector<float> curves = {0.0f, 2.0f, 0.0f, -2.0f};
    struct Case {
        std::vector<float> durations;
        // Index of the segment followed by the hold column; -1 means no hold.
        float hold;
        std::vector<float> widths;
        std::vector<float> holdWidths;
    };
    const Case cases[] = {
        {{1, 1, 1, 1}, -1, {25, 25, 25, 25}, {0, 0, 0, 0}},
        {{1, 1, 1, 1}, 1, {20, 20, 20, 20}, {0, 20, 0, 0}},      // a fifth for the hold column
        {{1, 3, 0, 1}, -1, {20, 60, 0, 20}, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, 2, {0, 0, 0, 0}, {0, 0, 25, 0}},          // only the hold has width
        {{0, 0, 0, 0}, -1, {100, 100, 100, 100}, {0, 0, 0, 0}},
        {{1, 1, 1, 1}, 9, {20, 20, 20, 20}, {0, 0, 0, 20}},      // beyond the count: the last segment
    };
    for (const Case& c : cases) {
        // Durations 1, 3, 0, 1 total 5, so 100 points give 20 per unit: 20, 60, 0, 20. A hold
        // column takes one share beside the four segments, 100 / 5 = 20, and leaves 80 to be split
        // by duration.
        display.SetEnvelope(c.durations, levels, curves, 4, c.hold);
        const auto places = display.GetSegmentPlaces();
        // Must stop here on a mismatch, since the loop indexes the expected lists by the number of
        // places.
        ASSERT_EQ(4u, places.size());
        float x = 4.0f;
        for (size_t i = 0; i < places.size(); ++i) {
            EXPECT_FLOAT_EQ(c.widths[i], places[i].width) << "segment " << i << " hold " << c.hold;
            EXPECT_FLOAT_EQ(c.holdWidths[i], places[i].holdWidth) << "segment " << i << " hold " << c.hold;
            EXPECT_FLOAT_EQ(x, places[i].x);
            // The hold column sits between its segment and the next. With hold 1 the segments
            // start at 4, 24, 64 and 84, the column filling 44 to 64.
            x += places[i].width + places[i].holdWidth;
        }
    }
    // A count of 6 is cut to the shortest list, the three durations.
    display.SetEnvelope({1, 1, 1}, levels, curves, 6, -1);
    EXPECT_EQ(3u, display.GetSegmentPlaces().size()) << "never past the lists";
}

TEST_F(EnvelopeDisplayTest, TheHoldColumnFadesFromTheHoldColourIntoTheBackground) {
    display.SetEnvelope({1, 1, 1, 1}, {0.0f, 0.5f, 0.5f, 1.0f}, {0, 0, 0, 0}, 4, 1);
    const juce::Image image = Render(display);
    // Segment 1 ends at x 44; its hold column runs to 64.
    const juce::Colour hold(0xffefa658);
    for (const int x : {44, 50, 56, 62}) {
        // Place of the pixel's centre across the 20-point column. At x 50 it is 0.325, raised to
        // 1.5 about 0.185, so red falls from 239 to about 200 on its way to 31.
        const double p = (x + 0.5 - 44.0) / 20.0;
        const double red = hold.getRed() + (0x1f - hold.getRed()) * std::pow(p, 1.5);
        EXPECT_NEAR(red, image.getPixelAt(x, 5).getRed(), 6) << "x " << x;
    }
    EXPECT_EQ(juce::Colour(EightSegmentEnvDisplay::kBackgroundColour), image.getPixelAt(100, 5)) << "background elsewhere";
}

struct NeedleCase {
    float start, end, min, max, value, angle;
};

TEST_F(SmallDisplaysTest, TheNeedleAngleFollowsTheValuesPlaceInTheRange) {
    const NeedleCase cases[] = {
        {-135, 135, 0, 1, 0.5f, 0},
        {-135, 135, 0, 1, 0, -135},
        {-135, 135, 0, 1, 1, 135},
        {-135, 135, 0, 1, 2, 405},     // not clamped
        {-90, 90, -36, 12, 0, 45},
        {-90, 90, -0.5f, 0.5f, -0.25f, -45},
        {-90, 90, 1, 1, 1, -90},       // an empty range rests at the start
    };
    for (const NeedleCase& c : cases) {
        kiv::ui::Needle needle;
        // An empty image is enough here, as the angle depends on the ends and the range alone.
        needle.SetImage({}, 0, 0, c.start, c.end, 0, 0);
        needle.SetRange(c.min, c.max);
        needle.SetValue(c.value);
        EXPECT_FLOAT_EQ(c.angle, needle.GetAngle()) << c.value << " in " << c.min << ".." << c.max;
    }
}

TEST_F(SmallDisplaysTest, TheNeedlePictureTurnsClockwiseAboutItsPivot) {
    const juce::Image picture = LoadImage("orange-needle");
    // A missing picture would render blank and let the check for nothing opposite pass.
    ASSERT_TRUE(picture.isValid());
    kiv::ui::Needle needle;
    needle.setSize(80, 80);
    needle.SetImage(picture, 36, 1, -90, 90, 39.5f, 39.5f);
    needle.SetRange(-1, 1);
    struct Case {
        float value;
        int x, y;   // a point on the needle, well away from the pivot
    };
    // Value 0 lies halfway in -1..1, so the angle is 0 and the needle points up; 1 turns it to the
    // right and -1 to the left.
    for (const Case c : {Case{0, 39, 12}, Case{1, 67, 39}, Case{-1, 12, 39}}) {
        needle.SetValue(c.value);
        const juce::Image image = Render(needle);
        EXPECT_GT(image.getPixelAt(c.x, c.y).getAlpha(), 100) << c.value;
        // 79 - x and 79 - y mirror the point through the middle of the 80 x 80 square, half a
        // point from the pivot, which catches a needle turned the wrong way round.
        EXPECT_EQ(0, image.getPixelAt(79 - c.x, 79 - c.y).getAlpha()) << "nothing opposite, at " << c.value;
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
