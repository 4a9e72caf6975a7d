// The waveform painter: where its bars land for the values a producer writes, its fade towards
// both ends (also for rows shorter than the two fade groups), that painting allocates nothing,
// the checks of its Lua entry points, and that its values outlive it for a producer holding them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/kiv_waveform_display.h"
#include "lua/kiv_lua_bind.h"
#include "scripted_gui_fixture.h"
#include "support/malloc_counter.h"
#include "widget_test_support.h"

namespace kiv::test {
namespace {

using ui::WaveformDisplayFrontend;

class WaveformTest : public ScriptedGuiFixture {
protected:
    std::shared_ptr<WaveformDisplayFrontend> Display(const char* global) {
        ScopedLock guard(lock_);
        lua_getglobal(L_, global);
        auto d = lua::Stack<std::shared_ptr<WaveformDisplayFrontend>>::Get(L_, -1);
        lua_pop(L_, 1);
        return d;
    }
    // What one paint at (x, y) fills for each bar: the bounds of the rectangles whose centre lies
    // in the bar's column (a bar is filled row by row at its rounded ends); an empty rectangle for
    // a bar that fills nothing. *fills gets the number of rectangles filled.
    static std::vector<juce::Rectangle<float>> Bars(WaveformDisplayFrontend& display, int x, int y,
                                                    size_t* fills = nullptr) {
        RecordingContext context;
        juce::Graphics g(context);
        display.Paint(x, y, g);
        EXPECT_TRUE(context.paths.empty());
        std::vector<juce::Rectangle<float>> bars(static_cast<size_t>(display.BarCount()));
        const float pitch = display.Gap() + WaveformDisplayFrontend::kBarWidth;
        for (size_t k = 0; k < context.rectangles.size(); ++k) {
            const auto& r = context.rectangles[k];
            EXPECT_EQ(juce::Colour(WaveformDisplayFrontend::kBarColour), context.colours[k]);
            const float firstCentre = static_cast<float>(x) + display.Gap() + 1.5f;
            const long index = std::lround((r.getCentreX() - firstCentre) / pitch);
            EXPECT_TRUE(index >= 0 && index < display.BarCount()) << r.toString();
            if (index < 0 || index >= display.BarCount()) continue;
            auto& bar = bars[static_cast<size_t>(index)];
            bar = bar.isEmpty() && bar.getWidth() == 0.0f
                      ? r
                      : juce::Rectangle<float>::leftTopRightBottom(
                            std::min(bar.getX(), r.getX()), std::min(bar.getY(), r.getY()),
                            std::max(bar.getRight(), r.getRight()), std::max(bar.getBottom(), r.getBottom()));
        }
        if (fills) *fills = context.rectangles.size();
        return bars;
    }
};

TEST_F(WaveformTest, BarsLandAtTheirGapsAndSpanTheirFadedClampedValues) {
    struct Case {
        int width, height, bars, x, y;
        int bar;               // the bar written and checked
        float first, second;   // its two values
        float left, top, bottom;
    };
    const Case cases[] = {
        // gap (100 - 24) / 9 = 8.444: bar 0 starts there; 2 on bar 0 fades to 0.4 below the centre
        {100, 100, 8, 0, 0, 0, 2.0f, 0.0f, 8.444445f, 50.0f, 70.0f},
        {100, 100, 8, 10, 20, 0, 0.0f, 2.0f, 18.444445f, 70.0f, 90.0f},
        // bar 4 of 8 is the innermost of the last four (x 0.8); its two values in either order
        {100, 100, 8, 0, 0, 4, -3.0f, 0.5f, 8.444445f + 4 * (8.444445f + 3.0f), 0.0f, 70.0f},
        // a middle bar is not faded and clamps at the edges
        {200, 100, 20, 0, 0, 10, 5.0f, -5.0f, (200.0f - 60.0f) / 21.0f * 11.0f + 30.0f, 0.0f, 100.0f},
        // one bar belongs to both end groups: 0.2 x 0.2
        {30, 100, 1, 0, 0, 0, 10.0f, 0.0f, 13.5f, 50.0f, 70.0f},
        // four bars: bar 0 takes 0.2 x 0.8, bar 1 takes 0.4 x 0.6
        {100, 100, 4, 0, 0, 0, 5.0f, 0.0f, 17.6f, 50.0f, 90.0f},
        {100, 100, 4, 0, 0, 1, 2.5f, 0.0f, 17.6f * 2.0f + 3.0f, 50.0f, 80.0f},
        // narrower than its bars: a negative gap, and the bars overlap
        {10, 100, 8, 0, 0, 1, 0.0f, -2.0f, -14.0f / 9.0f * 2.0f + 3.0f, 10.0f, 50.0f},
    };
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.width) + " wide, " + std::to_string(c.bars) + " bars, bar " +
                                  std::to_string(c.bar);
        WaveformDisplayFrontend display(c.width, c.height, c.bars);
        display.Values().values[2 * c.bar] = c.first;
        display.Values().values[2 * c.bar + 1] = c.second;
        for (int pass = 0; pass < 2; ++pass) {   // the fade works on a copy: the same twice
            const auto bars = Bars(display, c.x, c.y);
            ASSERT_EQ(static_cast<size_t>(c.bars), bars.size()) << where;
            const auto& r = bars[static_cast<size_t>(c.bar)];
            EXPECT_NEAR(c.left, r.getX(), 1e-4) << where;
            EXPECT_NEAR(3.0f, r.getWidth(), 1e-4) << where;
            EXPECT_NEAR(c.top, r.getY(), 1e-4) << where;
            EXPECT_NEAR(c.bottom, r.getBottom(), 1e-4) << where;
        }
        EXPECT_EQ(c.first, display.Values().values[2 * c.bar]) << where;
    }
}

TEST_F(WaveformTest, RowsOfAnyLengthPaintAndUntouchedValuesShowNothing) {
    for (int bars : {0, 1, 2, 3, 4, 7, 8, 1000}) {
        WaveformDisplayFrontend display(300, 40, bars);
        size_t fills = 1;
        Bars(display, 5, 6, &fills);
        EXPECT_EQ(0u, fills) << bars;   // bars of zero height
        for (int i = 0; i < 2 * bars; ++i) display.Values().values[i] = (i % 2) ? -1.0f : 1.0f;
        const auto rects = Bars(display, 5, 6);
        for (size_t i = 0; i < rects.size(); ++i) {
            EXPECT_NEAR(26.0f, rects[i].getCentreY(), 1e-3) << bars << " bars, bar " << i;   // symmetric about the centre
            EXPECT_GT(rects[i].getHeight(), 0.0f) << bars << " bars, bar " << i;
        }
    }
    // NaN written by a producer draws as 0, never as a NaN rectangle.
    WaveformDisplayFrontend display(100, 40, 10);
    display.Values().values[10] = std::numeric_limits<float>::quiet_NaN();
    display.Values().values[11] = 1.0f;
    const auto rects = Bars(display, 0, 0);
    EXPECT_FLOAT_EQ(20.0f, rects[5].getY());
    EXPECT_FLOAT_EQ(40.0f, rects[5].getBottom());
}

TEST_F(WaveformTest, BarsLookLikeTheFrameworksRoundedRectangles) {
    // One bar, painted by the display and as the framework fills a rounded rectangle of corner
    // size 3 at the same place: pixel for pixel within a fifth of full coverage.
    struct Case {
        float first, second;   // the values of a middle bar of a 40 high display
    };
    for (const Case c : {Case{0.5f, -0.5f}, Case{0.05f, 0.0f}, Case{0.1f, 0.0f}, Case{1.0f, 0.2f}, Case{0.0f, 0.0f}}) {
        WaveformDisplayFrontend display(32, 40, 9);   // gap 0.5: bar 4 at x 14.5
        display.Values().values[8] = c.first;
        display.Values().values[9] = c.second;
        juce::Image ours(juce::Image::ARGB, 32, 40, true, juce::SoftwareImageType());
        juce::Image theirs(juce::Image::ARGB, 32, 40, true, juce::SoftwareImageType());
        {
            juce::Graphics g(ours);
            display.Paint(0, 0, g);
        }
        {
            juce::Graphics g(theirs);
            g.setColour(juce::Colour(WaveformDisplayFrontend::kBarColour));
            const float a = 20.0f + c.first * 20.0f, b = 20.0f + c.second * 20.0f;
            g.fillRoundedRectangle(14.5f, std::min(a, b), 3.0f, std::abs(a - b), 3.0f);
        }
        float worst = 0, ourSum = 0, theirSum = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 12; x < 21; ++x) {
                const float o = ours.getPixelAt(x, y).getFloatAlpha(), t = theirs.getPixelAt(x, y).getFloatAlpha();
                worst = std::max(worst, std::abs(o - t));
                ourSum += o;
                theirSum += t;
            }
        EXPECT_LE(worst, 0.2f) << c.first << ", " << c.second;
        EXPECT_NEAR(theirSum, ourSum, 0.03f * theirSum + 0.1f) << c.first << ", " << c.second;
    }
}

TEST_F(WaveformTest, PaintingAllocatesNothing) {
#if QV_COUNTS_MALLOC
    for (int bars : {8, 1000}) {
        WaveformDisplayFrontend display(800, 60, bars);
        for (int i = 0; i < 2 * bars; ++i) display.Values().values[i] = (i % 7) * 0.3f - 1.0f;
        RecordingContext context;
        context.recording = false;
        juce::Graphics g(context);
        for (int pass = 0; pass < 3; ++pass) {
            testsupport::StartCountingMalloc();
            display.Paint(0, 0, g);
            EXPECT_EQ(0u, testsupport::StopCountingMalloc()) << bars << " bars, paint " << pass;
        }
        // Nor does the framework's software renderer for them.
        juce::Image image(juce::Image::ARGB, 800, 60, true, juce::SoftwareImageType());
        juce::Graphics imageGraphics(image);
        display.Paint(0, 0, imageGraphics);
        testsupport::StartCountingMalloc();
        display.Paint(0, 0, imageGraphics);
        EXPECT_EQ(0u, testsupport::StopCountingMalloc()) << bars << " bars into an image";
    }
#else
    GTEST_SKIP() << "the sanitizers bring their own malloc";
#endif
}

TEST_F(WaveformTest, ScriptsMakeDisplaysPlaceThemInDrawListsAndGetTheirValues) {
    ASSERT_EQ("", Run("w = platformGUI.createWaveform(100, 40, 8)\n"
                      "b = w:GetValues()\n"
                      "long = platformGUI.createWaveform(300, 60, 48)\n"
                      "callbacks = { onPaint = function() return { 250, 0, 0, 320, 140, 40, 40, 40, 255,\n"
                      "  500, w, 10, 20, 500, long, 10, 70, n = 17 } end }"));
    EXPECT_EQ("true", Eval("w:NeedsUpdate() and platformGUI.PainterObject ~= nil and platformGUI.SharedBuffer ~= nil"));
    auto display = Display("w");
    for (int i = 0; i < 16; ++i) display->Values().values[i] = (i % 2) ? -1.0f : 1.0f;
    // A producer's picture of a decaying tone, for the screenshot.
    auto tone = Display("long");
    for (int i = 0; i < 48; ++i) {
        const float level = std::exp(-i / 20.0f) * (0.6f + 0.4f * std::sin(i * 0.7f));
        tone->Values().values[2 * i] = level;
        tone->Values().values[2 * i + 1] = -level * 0.9f;
    }
    main_->setSize(320, 140);
    juce::Image image = main_->createComponentSnapshot(main_->getLocalBounds(), true, 1.0f);
    LeaveScreenshot(image, "waveform");
    // Bar 4 (x 10 + 8.444 + 4 * 11.444 = 64.2) spans 0.8 of the half height both ways: 24 to 56.
    EXPECT_GT(image.getPixelAt(65, 40).getBrightness(), 0.5f);
    EXPECT_GT(image.getPixelAt(65, 27).getBrightness(), 0.5f);
    EXPECT_LT(image.getPixelAt(65, 22).getBrightness(), 0.2f);
    EXPECT_LT(image.getPixelAt(61, 40).getBrightness(), 0.2f);   // the gap before it
}

TEST_F(WaveformTest, BadArgumentsAreClearErrorsAndCreateNothing) {
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"platformGUI.createWaveform()", "bad argument #1"},
        {"platformGUI.createWaveform('wide', 10, 8)", "number expected, got string"},
        {"platformGUI.createWaveform(100, nil, 8)", "bad argument #2"},
        {"platformGUI.createWaveform(100, 10, {})", "number expected, got table"},
        {"platformGUI.createWaveform(0/0, 10, 8)", "width must be a finite number"},
        {"platformGUI.createWaveform(100, 1/0, 8)", "height must be a finite number"},
        {"platformGUI.createWaveform(100, 10, -1)", "bar count must be from 0 to 65536"},
        {"platformGUI.createWaveform(100, 10, 1e12)", "bar count must be from 0 to 65536"},
        {"platformGUI.createWaveform(1e300, 10, 8)", "width must be from"},
        {"platformGUI.createWaveform(100, 10, 8).GetValues(5)", "expect userdata, got number"},
        {"platformGUI.createWaveform(1, 1, 1).NeedsUpdate(platformGUI.createWaveform(1, 1, 1):GetValues())",
         "expect PainterObject, got SharedBuffer"},
    };
    for (const Case& c : cases) {
        const std::string error = Run(std::string("x = ") + c.call);
        EXPECT_NE(std::string::npos, error.find(c.message)) << c.call << " -> " << error;
    }
    EXPECT_EQ("nil", Eval("x"));
    // A draw list's painter operand that is no painter stops the list with a message; the
    // component paints on.
    ASSERT_EQ("", Run("callbacks = { onPaint = function() return { 500, 'no painter', 0, 0, n = 4 } end }"));
    testing::internal::CaptureStdout();
    main_->createComponentSnapshot(main_->getLocalBounds(), true, 1.0f);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("expect userdata, got string")) << printed;
}

TEST_F(WaveformTest, ValuesOutliveTheDisplayForTheirHoldersAndDisplaysGoOnTheMessageThread) {
    ASSERT_EQ("", Run("w = platformGUI.createWaveform(100, 40, 8); b = w:GetValues()"));
    std::shared_ptr<float[]> producerShare = Display("w")->Values().values;
    // The script's SharedBuffer keeps its display: dropping the display alone frees nothing.
    ASSERT_EQ("", Run("w = nil; collectgarbage('collect')"));
    PumpPending();
    EXPECT_EQ(2, producerShare.use_count());
    // Collected on another thread, the display waits for the message loop.
    std::thread collector([this] { Run("b = nil; collectgarbage('collect')"); });
    collector.join();
    EXPECT_EQ(2, producerShare.use_count());
    PumpPending();
    EXPECT_EQ(1, producerShare.use_count());
    producerShare[15] = 1.0f;   // still the producer's to write
}

}  // namespace
}  // namespace kiv::test
