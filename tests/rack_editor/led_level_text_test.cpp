// LEDs (sizes from their pictures, levels, selector and switch clicks, the enlarged picture's
// margin), mini level meters (bars by type, the fading trail) and text displays.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "rack_editor/widgets/led_widget.h"
#include "rack_editor/widgets/level_widget.h"
#include "rack_editor/widgets/text_widget.h"
#include "rack_editor_fixture.h"
#include "widget_test_support.h"

namespace QuorvelanderGUI::test {
namespace {

class LedTest : public RackEditorFixture {};

struct LedSizeCase {
    const char* unlit;
    const char* lit;
    // Zero or less means that the picture decides.
    int size;
    int expected;
};

TEST_F(LedTest, SizeComesFromTheLitPictureRoundedUpUnlessGiven) {
    PrivateBitmaps bitmaps;
    // Two picture pixels make one point and halves round up: 37 / 2 = 18.5 gives 19. Without a
    // given size and without a picture, a name that finds none included, the LED is 10 points. The
    // pictures must exist before an LED is built, since its bounds are checked right after
    // construction.
    bitmaps.Write("led-test-36px-on", 36);
    bitmaps.Write("led-test-37px-on", 37);
    bitmaps.Write("led-test-20px-off", 20);
    const LedSizeCase cases[] = {
        {"", "led-test-36px-on", 0, 18},                   // 36 pixels at scaling 0.5
        {"", "led-test-37px-on", 0, 19},                   // 18.5 points round up
        {"led-test-20px-off", "led-test-36px-on", -4, 18}, // the unlit picture does not count
        {"", "led-test-36px-on", 7, 7},                    // a given size wins
        {"", "", 0, 10},                                   // no picture: a 10-point light
        {"", "led-test-no-such-picture", 0, 10},
    };
    for (const LedSizeCase& c : cases) {
        Led led(c.unlit, c.lit, c.size);
        EXPECT_EQ(juce::Rectangle<int>(0, 0, c.expected, c.expected), led.getBounds()) << c.lit << " size " << c.size;
    }
}

TEST_F(LedTest, TheProductsLedPicturesGiveTheirLogicalSize) {
    for (const char* name : {"sketch-led-red-modern-on", "sketch-led-2d-on", "quorvelander-zo5-level-led-green-on"}) {
        const juce::Image picture = LoadImage(name);
        ASSERT_TRUE(picture.isValid()) << name;
        Led led(name, 0);
        // Adding 1 before the integer division rounds up, as the LED does: 37 gives 19, 36 gives
        // 18.
        EXPECT_EQ((picture.getWidth() + 1) / 2, led.getWidth()) << name;
    }
}

TEST_F(LedTest, AnEnlargedPictureStaysCentredAndOnlyItsFrameTakesClicks) {
    PrivateBitmaps bitmaps;
    bitmaps.Write("led-test-margin-on", 36);
    Led led("led-test-margin-on", 0);
    led.setBounds(100, 50, 10, 10);
    EXPECT_FALSE(led.hitTest(5, 5)) << "no frame before the panel fits its controls";
    led.AdjustBounds();
    // The picture is 18 points and the frame 10, so (18 - 10) / 2 = 4 points are added on every
    // side: x 100 - 4 = 96, y 50 - 4 = 46. The recorded frame is the old 10 by 10 in the LED's new
    // coordinates, hence (4, 4).
    EXPECT_EQ(juce::Rectangle<int>(96, 46, 18, 18), led.getBounds());
    EXPECT_EQ(juce::Rectangle<int>(4, 4, 10, 10), led.GetRecordedFrame());
    // The second fit must not take the grown 18 points for the frame, or the margin would become
    // clickable.
    led.AdjustBounds();
    EXPECT_EQ(juce::Rectangle<int>(96, 46, 18, 18), led.getBounds()) << "fitting twice never accumulates";
    struct Point {
        int x, y;
        bool hit;
    };
    // The frame is half-open: 4 to 13 hit, 14 is outside. On the margin hitTest is false, so JUCE
    // passes the click to whatever lies behind the LED.
    for (const Point p : {Point{1, 1, false}, Point{3, 9, false}, Point{4, 4, true}, Point{13, 13, true},
                          Point{14, 9, false}, Point{9, 16, false}})
        EXPECT_EQ(p.hit, led.hitTest(p.x, p.y)) << p.x << "," << p.y;
}

struct LevelCase {
    float value;
    float level;
};

TEST_F(LedTest, ADisplayedValueIsAClampedLevelReadOnTicks) {
    float value = 0.0f;
    Led led("", 10);
    led.SetValuePointer(&value);
    // Each value must differ from the one before it, or the check made before the tick would fail.
    // -3 and 15 show the clamping to 0 and 10.
    for (const LevelCase c : {LevelCase{5.0f, 5.0f}, LevelCase{-3.0f, 0.0f}, LevelCase{10.0f, 10.0f},
                              LevelCase{15.0f, 10.0f}, LevelCase{0.25f, 0.25f}}) {
        value = c.value;
        EXPECT_NE(c.value, led.GetShownValue()) << "not before the tick";
        led.Tick();
        EXPECT_FLOAT_EQ(c.level, led.GetLevel()) << c.value;
    }
    // NaN is unequal even to itself, so a plain != against the shown value would see a change on
    // every tick. The LED has to keep its last real value, 0.25.
    value = std::nanf("");
    led.Tick();
    EXPECT_FLOAT_EQ(0.25f, led.GetShownValue()) << "a NaN is no change";
}

TEST_F(LedTest, ASelectorIsLitOnlyAtItsValueAndAClickSetsItAsOneButtonPush) {
    float value = 2.9f;
    Led led("", 10);
    led.SetUndoRedoManager(&patch.Undo());
    led.SetSelectorPointer(Word(&value), 3.0f);
    EXPECT_FLOAT_EQ(0.0f, led.GetLevel()) << "dark at 2.9";
    value = 3.0f;
    led.Tick();
    EXPECT_FLOAT_EQ(10.0f, led.GetLevel());
    value = 2.9f;
    led.Tick();
    EXPECT_FLOAT_EQ(0.0f, led.GetLevel());
    EventRecorder recorder;
    recorder.Watch(led);
    // The press alone does everything: it writes the value, sends all three events and closes the
    // undo step, with no mouseUp.
    led.mouseDown(MouseAt(led, 5, 5));
    EXPECT_FLOAT_EQ(3.0f, value);
    EXPECT_EQ((std::vector<std::string>{"begins", "changed", "ends"}), recorder.events);
    // The value is 3 already. A knob records nothing for a gesture without effect, but a selector
    // adds a second step.
    led.mouseDown(MouseAt(led, 5, 5));
    EXPECT_EQ((std::vector<std::string>{"Button Push", "Button Push"}), patch.UndoNames())
        << "a click that changes nothing is still a step";
    EXPECT_EQ(&value, led.GetValueWord().Address());
}

struct SwitchCase {
    float start;
    float after;
};

TEST_F(LedTest, ASwitchTogglesBetweenZeroAndItsValue) {
    // 2 and -1 are neither of the switch's two values; both count as on and go to 0. Of these
    // starts just 0 leads to 5.
    for (const SwitchCase c : {SwitchCase{0.0f, 5.0f}, SwitchCase{5.0f, 0.0f}, SwitchCase{2.0f, 0.0f},
                               SwitchCase{-1.0f, 0.0f}}) {
        float value = c.start;
        Led led("", 10);
        led.SetSwitchPointer(Word(&value), 5.0f);
        led.mouseDown(MouseAt(led, 5, 5));
        EXPECT_FLOAT_EQ(c.after, value) << "from " << c.start;
    }
}

TEST_F(LedTest, TheClickCallbackRunsWithOrWithoutATargetAndCannotThrowOut) {
    float value = 0.0f;
    int calls = 0;
    Led display("", 10);
    // Bound as a display, the LED has no value to set, yet the click must still reach the
    // callback.
    display.SetValuePointer(&value);
    display.SetClickCallback([&](const juce::MouseEvent&) { ++calls; });
    display.mouseDown(MouseAt(display, 1, 1));
    EXPECT_EQ(1, calls);
    EXPECT_FLOAT_EQ(0.0f, value) << "a display writes nothing";
    EXPECT_TRUE(patch.UndoNames().empty());

    Led selector("", 10);
    selector.SetUndoRedoManager(&patch.Undo());
    selector.SetSelectorPointer(Word(&value), 1.0f);
    // The exception must stay inside mouseDown and be printed. By then the value is set and the
    // undo step closed, so a failing callback cannot leave a step pending.
    selector.SetClickCallback([&](const juce::MouseEvent&) {
        ++calls;
        throw std::runtime_error("panel failed");
    });
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(selector.mouseDown(MouseAt(selector, 1, 1)));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, printed.find("panel failed")) << printed;
    EXPECT_EQ(2, calls);
    EXPECT_FLOAT_EQ(1.0f, value);
    EXPECT_EQ((std::vector<std::string>{"Button Push"}), patch.UndoNames()) << "the step is recorded before the callback";
    EXPECT_FALSE(patch.Undo().IsPending());
}

// Alpha of the pixel at (x, y) of a rendering at scale 2 (one picture pixel per pixel).
int AlphaAt(juce::Component& component, int x, int y) { return RackEditorFixture::Render(component, 2.0f).getPixelAt(x, y).getAlpha(); }

TEST_F(LedTest, ALitPictureFadesInWithTheLevelAndATwoStateOneSwitchesAtTwo) {
    PrivateBitmaps bitmaps;
    bitmaps.Write("led-test-fade-on", 20, juce::Colours::red);
    bitmaps.Write("led-test-fade-off", 20, juce::Colours::blue.withAlpha(0.2f));
    struct FadeCase {
        float value;
        int alpha;   // of the lit picture alone
    };
    // Alpha follows level / 10: 5 gives 255 * 0.5 = 127.5, so about 128, with one unit of
    // tolerance. 20 and -5 check the clamping at both ends. At scale 2 the 20-pixel picture fills
    // 20 pixels, so (10, 10) is its middle.
    for (const FadeCase c : {FadeCase{0.0f, 0}, FadeCase{5.0f, 128}, FadeCase{10.0f, 255}, FadeCase{20.0f, 255},
                             FadeCase{-5.0f, 0}}) {
        float value = c.value;
        Led led("led-test-fade-on", 0);
        // No Tick follows: the level must be right on the first painting after binding.
        led.SetValuePointer(&value);
        EXPECT_NEAR(c.alpha, AlphaAt(led, 10, 10), 1) << c.value;
    }
    struct TwoStateCase {
        float value;
        juce::uint32 colour;
    };
    for (const TwoStateCase c : {TwoStateCase{1.9f, juce::Colours::blue.getARGB()}, TwoStateCase{2.0f, 0xffff0000},
                                 TwoStateCase{10.0f, 0xffff0000}}) {
        float value = c.value;
        Led led("led-test-fade-off", "led-test-fade-on", 0);
        led.SetTwoStateMode(true);
        led.SetValuePointer(&value);
        const juce::Colour pixel = Render(led, 2.0f).getPixelAt(10, 10);
        // Both sides are made opaque first, because the unlit picture has an alpha of 0.2 and just
        // its colour matters here.
        EXPECT_EQ(juce::Colour(c.colour).withAlpha(1.0f).getARGB(), pixel.withAlpha(1.0f).getARGB()) << c.value;
    }
}

TEST_F(LedTest, WithoutAPictureARedLightGlowsInsideTheFrame) {
    float value = 0.0f;
    Led led("", 10);
    led.setBounds(0, 0, 10, 10);
    // Without this fit the frame is empty and nothing is drawn, as the unplaced LED below shows.
    led.AdjustBounds();
    led.SetValuePointer(&value);
    const juce::Colour dark = Render(led, 2.0f).getPixelAt(10, 10);
    EXPECT_EQ(juce::Colour(Led::kBodyColour).getARGB(), dark.getARGB());
    value = 10.0f;
    led.Tick();
    const juce::Colour lit = Render(led, 2.0f).getPixelAt(10, 10);
    EXPECT_EQ(juce::Colour(Led::kGlowColour).getARGB(), lit.getARGB());
    Led unplaced("", 10);
    EXPECT_EQ(0, AlphaAt(unplaced, 10, 10)) << "an LED not yet fitted has an empty frame";
}

class MiniLevelTest : public RackEditorFixture {};

struct BarCase {
    int type;
    float level;
    juce::Rectangle<float> bar;
};

TEST_F(MiniLevelTest, BarsRiseHangOrGrowFromTheMiddle) {
    // Rising fills level * 16 from the bottom; hanging fills (1 - level) * 16 from the top, so it
    // shrinks as the level grows. Bipolar reaches from the middle at 8 to 16 * (1 - level) and
    // overlaps the middle by 0.125, which leaves a line of 0.25 at level 0.5. Level 0.75 goes from
    // 4 to 8.125. Type 7 matches no kind and gives an empty area. These numbers are exact in
    // binary, so == works.
    const BarCase cases[] = {
        {MiniLevel::kRising, 0.25f, {0, 12, 6, 4}},
        {MiniLevel::kRising, 1.0f, {0, 0, 6, 16}},
        {MiniLevel::kHanging, 0.25f, {0, 0, 6, 12}},
        {MiniLevel::kBipolar, 1.0f, {0, 0, 6, 8.125f}},        // the upper half
        {MiniLevel::kBipolar, 0.0f, {0, 7.875f, 6, 8.125f}},   // the lower half
        {MiniLevel::kBipolar, 0.5f, {0, 7.875f, 6, 0.25f}},    // a line at the middle
        {MiniLevel::kBipolar, 0.75f, {0, 4.0f, 6, 4.125f}},
        {7, 0.5f, {}},
    };
    for (const BarCase& c : cases) {
        MiniLevel meter(6, 16, 0xff9be14c, c.type);
        EXPECT_EQ(c.bar, meter.GetBarArea(c.level)) << "type " << c.type << " level " << c.level;
    }
}

TEST_F(MiniLevelTest, AJumpToZeroLeavesATrailThatFadesOverFifteenTicks) {
    float value = 10.0f;
    MiniLevel meter(6, 16, 0xffffffff, MiniLevel::kRising);
    meter.SetValuePointer(&value);
    // Painting records the level it drew: value 10 is a full bar, 1.0. Pixel (5, 1) is near the
    // top, so a full bar or its trail covers it, but a bar at 0 does not.
    Render(meter, 2.0f);
    EXPECT_FLOAT_EQ(1.0f, meter.GetLastDrawnLevel());
    EXPECT_EQ(255, Render(meter, 2.0f).getPixelAt(5, 1).getAlpha());
    value = 0.0f;
    for (int tick = 1; tick <= MiniLevel::kHistoryLength; ++tick) {
        meter.Tick();
        // The old level moves one place per tick, and the table is read from its end to its start:
        // tick 1 takes index 14, tick 15 index 0. The sixteenth tick, after the loop, pushes it
        // out.
        const int expected = juce::roundToInt(255 * MiniLevel::kTrailAlpha[static_cast<size_t>(MiniLevel::kHistoryLength - tick)]);
        EXPECT_NEAR(expected, Render(meter, 2.0f).getPixelAt(5, 1).getAlpha(), 1) << "tick " << tick;
    }
    meter.Tick();
    EXPECT_EQ(0, Render(meter, 2.0f).getPixelAt(5, 1).getAlpha()) << "gone after fifteen places";
    for (const float level : meter.GetHistory()) EXPECT_FLOAT_EQ(0.0f, level);
}

TEST_F(MiniLevelTest, AnUnboundMeterShowsNothingAndTicksQuietly) {
    MiniLevel meter(6, 16, 0xffffffff, MiniLevel::kHanging);
    meter.Tick();
    EXPECT_FLOAT_EQ(0.0f, meter.GetCurrentLevel());
    // A hanging bar fills (1 - 0) * 16, the whole meter, so an unbound one is not blank. The same
    // level on a rising meter covers nothing.
    EXPECT_EQ(255, Render(meter, 2.0f).getPixelAt(5, 30).getAlpha()) << "a hanging bar at level 0 is full";
    meter.SetLevelType(MiniLevel::kRising);
    EXPECT_EQ(0, Render(meter, 2.0f).getPixelAt(5, 30).getAlpha());
}

class TextTest : public RackEditorFixture {};

TEST_F(TextTest, TheStyleGivesSizeFontColoursAndJustification) {
    TextStyle style;
    style.width = 40;
    style.textColour = 0xffdfdfdf;
    style.backgroundColour = 0xff2a2a2a;
    Text text(style);
    EXPECT_EQ(juce::Rectangle<int>(0, 0, 40, 12), text.getBounds());
    const juce::Font* bold = kiv::FontFactory::GetFont("RobotoDroidBold.ttf", 10.5f, 0);
    EXPECT_FLOAT_EQ(bold->getHeight(), text.getFont().getHeight());
    // Pointers are compared, so the label must share the typeface the factory hands out, not load
    // one of its own.
    EXPECT_EQ(bold->getTypefacePtr(), text.getFont().getTypefacePtr());
    EXPECT_EQ(juce::Colour(0xffdfdfdf), text.findColour(juce::Label::textColourId));
    EXPECT_EQ(juce::Colour(0xff2a2a2a), text.findColour(juce::Label::backgroundColourId));
    EXPECT_EQ(juce::Justification::centred, text.getJustificationType().getFlags());
    EXPECT_FLOAT_EQ(1.0f, text.getMinimumHorizontalScale()) << "text is never squeezed";
    EXPECT_EQ(juce::BorderSize<int>(0), text.getBorderSize());
    text.SetJustification(juce::Justification::centredLeft);
    EXPECT_EQ(juce::Justification::centredLeft, text.getJustificationType().getFlags());
    // The stored style has to change along with the label, or a reader of GetStyle would see the
    // old alignment.
    EXPECT_EQ(juce::Justification::centredLeft, text.GetStyle().justification);
    // The braces matter: with round brackets, Text unsized(TextStyle()) would declare a function.
    Text unsized{TextStyle()};
    EXPECT_EQ(0, unsized.getWidth()) << "zero wide until its creator sizes it";
}

TEST_F(TextTest, TheDefaultBoldFaceIsTheProductsOwn) {
    const juce::File face = juce::File(FontsDir()).getChildFile(TextStyle().fontFile);
    EXPECT_TRUE(face.existsAsFile()) << face.getFullPathName();
    Text text(TextStyle{});
    // JUCE can put another typeface in place of one it cannot find, so an existing file alone
    // proves nothing about the label; the typeface's name is checked as well.
    EXPECT_TRUE(text.getFont().getTypefacePtr()->getName().contains("Roboto"))
        << text.getFont().getTypefacePtr()->getName();
}

// Counts the label's change notifications.
struct ChangeCounter : juce::Label::Listener {
    void labelTextChanged(juce::Label*) override { ++changes; }
    int changes = 0;
};

TEST_F(TextTest, SettingTheTextTellsNoListenerAndAClickTakesFocusFirst) {
    Text text(TextStyle{});
    ChangeCounter counter;
    text.addListener(&counter);
    text.SetText("-12.5 dB");
    EXPECT_EQ("-12.5 dB", text.getText().toStdString());
    EXPECT_EQ("-12.5 dB", text.GetLastText());
    EXPECT_EQ(0, counter.changes);
    // The counter is declared after the text and so dies first. A JUCE label keeps plain pointers
    // to its listeners, so the counter must be taken off.
    text.removeListener(&counter);

    int clicks = 0;
    text.SetClickCallback([&](const juce::MouseEvent&) {
        ++clicks;
        throw std::logic_error("no");
    });
    ::testing::internal::CaptureStderr();
    // The callback's exception must not leave the handler. What is printed on the way is captured
    // and dropped; only the count shows that the callback ran.
    EXPECT_NO_THROW(text.mouseDown(MouseAt(text, 1, 1)));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, clicks);
}

}  // namespace
}  // namespace QuorvelanderGUI::test
