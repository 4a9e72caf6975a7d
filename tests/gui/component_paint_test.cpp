// A scripted component paints what its onPaint returns: snapshots of the component show the
// draw list, and errors of the list or of the callback are reported without ending the paint
// cycle. redraw's argument rules.
#include <gtest/gtest.h>

#include <string>

#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

class ComponentPaintTest : public ScriptedGuiFixture {
protected:
    // Snapshot of the main component with onPaint returning the Lua expression's list.
    juce::Image Paint(const std::string& list) {
        EXPECT_EQ("", Run("function callbacks.onPaint(x, y, w, h) return " + list + " end"));
        return main_->createComponentSnapshot(main_->getLocalBounds(), true, 1.0f);
    }
};

TEST_F(ComponentPaintTest, SnapshotsShowTheDrawList) {
    ASSERT_EQ("", Run("callbacks = callbacks or {}"));
    struct Case {
        const char* list;
        int x, y;
        bool red;
    };
    const Case cases[] = {
        {"{250, 10, 20, 30, 40, 255, 0, 0, 255, n = 9}", 15, 25, true},
        {"{250, 10, 20, 30, 40, 255, 0, 0, 255, n = 9}", 5, 25, false},
        {"{110, 0, 0, 10, 255, 0, 0, 255, 3, 2, n = 10}", 2, 0, true},
        {"{110, 0, 0, 10, 255, 0, 0, 255, 3, 2, n = 10}", 3, 0, false},
        {"{110, 0, 0, 10, 255, 0, 0, 255, 3, 2, n = 10}", 5, 0, true},
        {"{110, 0, 0, 10, 255, 0, 0, 255, 3, 2, n = 10}", 8, 0, false},
    };
    for (const Case& c : cases) {
        const juce::Image snapshot = Paint(c.list);
        const juce::Colour pixel = snapshot.getPixelAt(c.x, c.y);
        if (c.red) EXPECT_EQ(juce::Colour(0xffff0000), pixel) << c.list << " at " << c.x << "," << c.y;
        else EXPECT_EQ(0, pixel.getAlpha()) << c.list << " at " << c.x << "," << c.y;
    }
}

TEST_F(ComponentPaintTest, ErrorsAreReportedAndTheNextPaintWorks) {
    ASSERT_EQ("", Run("callbacks = callbacks or {}"));
    testing::internal::CaptureStderr();
    juce::Image snapshot = Paint("{150, 1, 1, 255, 0, 0, 255, 5, 250, 0, 0, 40, 40, 255, 0, 0, 255, n = 17}");
    EXPECT_EQ("UNKNOWN GC OPERATION: 5\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(juce::Colour(0xffff0000), snapshot.getPixelAt(1, 1));
    EXPECT_EQ(0, snapshot.getPixelAt(20, 20).getAlpha());

    // An operand error, then an error of the callback itself: each a line on stdout.
    testing::internal::CaptureStdout();
    Paint("{1400, 0, 0, 'x', 4278190335, 'not a font', 'left', n = 7}");
    Paint("error('paint failed', 0)");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("LuaComponent.font expected")) << out;
    EXPECT_NE(std::string::npos, out.find("paint failed\n")) << out;

    snapshot = Paint("{250, 10, 20, 30, 40, 255, 0, 0, 255, n = 9}");
    EXPECT_EQ(juce::Colour(0xffff0000), snapshot.getPixelAt(15, 25));
}

TEST_F(ComponentPaintTest, RedrawArguments) {
    testing::internal::CaptureStderr();
    EXPECT_EQ("", Run("platformGUI.redraw(1.5, 2.5, 10.2, 3) platformGUI.redraw() platformGUI.redraw(1, 2)"));
    EXPECT_EQ("", Run("platformGUI.redraw(1, 'x', 3, 4)"));
    EXPECT_EQ("Some of the redraw parameters are not numbers (number, string, number, number)\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ("", Run("platformGUI.redraw(0, 0, 5, 5, platformGUI.getMainComponentRef())"));
}

}  // namespace
}  // namespace kiv::test
