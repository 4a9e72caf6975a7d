// The draw-list interpreter rendered off-screen into images: operations and their operand
// layout, clip tracking, lists that end early, walks that must end, and operand errors that
// stay inside the render call.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "gui/kiv_draw_list.h"
#include "gui/kiv_lua_bitmap.h"
#include "lua/kiv_lua_runtime.h"

namespace kiv::test {
namespace {

const juce::Colour kRed(0xffff0000);

class DrawListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { juce::initialiseJuce_GUI(); }
    static void TearDownTestSuite() { juce::shutdownJuce_GUI(); }

    void SetUp() override {
        L_ = NewLuaState(nullptr);
        luaL_openlibs(L_);
    }
    void TearDown() override { CloseLuaState(L_); }

    // Renders the list the Lua expression gives into a fresh transparent image; false with the
    // message in error_ when the render reported an error.
    bool Render(const std::string& list, int size = 40) {
        image_ = juce::Image(juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
        const std::string chunk = "return " + list;
        EXPECT_EQ(0, luaL_loadstring(L_, chunk.c_str())) << list;
        EXPECT_EQ(0, lua_pcall(L_, 0, 1, 0)) << list;
        const int top = lua_gettop(L_);
        error_.clear();
        bool ok = false;
        {
            juce::Graphics g(image_);
            ok = RenderDrawList(g, L_, -1, nullptr, &error_);
        }
        EXPECT_EQ(top, lua_gettop(L_)) << "the render leaves the stack as it found it";
        lua_settop(L_, 0);
        return ok;
    }

    bool Opaque(int x, int y) const { return image_.getPixelAt(x, y).getAlpha() == 255; }
    bool Clear(int x, int y) const { return image_.getPixelAt(x, y).getAlpha() == 0; }
    // Indexes of the set pixels of row y from 0 to count - 1.
    std::vector<int> SetPixelsInRow(int y, int count) const {
        std::vector<int> set;
        for (int x = 0; x < count; ++x)
            if (!Clear(x, y)) set.push_back(x);
        return set;
    }

    lua_State* L_ = nullptr;
    juce::Image image_;
    std::string error_;
};

TEST_F(DrawListTest, FilledRectanglesWithByteAndPackedColours) {
    struct Case {
        const char* list;
    };
    const Case cases[] = {
        {"{250, 10, 20, 30, 40, 255, 0, 0, 255, n = 9}"},
        {"{1250, 10, 20, 30, 40, 4278190335, n = 6}"},
        {"{260, 10, 20, 30, 40, 255, 0, 0, 255, 0, n = 10}"},
        {"{1260, 10, 20, 30, 40, 4278190335, 0, n = 7}"},
        // Numeric strings are numbers; the list's own length does not matter, only n.
        {"{'250', '10', '20', '30', '40', 255, 0, 0, 255, n = 9}"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Render(c.list)) << c.list << ": " << error_;
        EXPECT_EQ(kRed, image_.getPixelAt(15, 25)) << c.list;
        EXPECT_EQ(kRed, image_.getPixelAt(10, 20)) << c.list;
        EXPECT_EQ(kRed, image_.getPixelAt(38, 38)) << c.list;
        EXPECT_TRUE(Clear(9, 25)) << c.list;
        EXPECT_TRUE(Clear(15, 19)) << c.list;
    }
}

TEST_F(DrawListTest, DashedLinesFillDashesAndSkipGaps) {
    // x, y, length, r, g, b, a, dash, gap
    ASSERT_TRUE(Render("{110, 0, 0, 10, 255, 0, 0, 255, 3, 2, 250, 0, 5, 1, 1, 0, 255, 0, 255, n = 19}"));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 5, 6, 7}), SetPixelsInRow(0, 20));
    EXPECT_TRUE(Opaque(0, 5)) << "the dashed line consumes exactly ten entries";

    ASSERT_TRUE(Render("{120, 4, 0, 10, 255, 0, 0, 255, 3, 2, n = 10}"));
    std::vector<int> column;
    for (int y = 0; y < 20; ++y)
        if (!Clear(4, y)) column.push_back(y);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 5, 6, 7}), column);
}

TEST_F(DrawListTest, DashedLinesThatWouldNeverEndDrawNothingAndTheListGoesOn) {
    // dash, gap pairs whose walk would not finish, then a pixel behind them.
    const char* walks[] = {"0, 0", "-2, 1", "3, -3", "3, -1", "0, -5", "2, -7"};
    for (const char* walk : walks) {
        for (const char* code : {"110", "120"}) {
            const std::string list = std::string("{") + code + ", 0, 0, 10, 255, 0, 0, 255, " + walk +
                                     ", 150, 30, 30, 255, 0, 0, 255, n = 17}";
            ASSERT_TRUE(Render(list)) << list;
            EXPECT_TRUE(SetPixelsInRow(0, 20).empty()) << list;
            EXPECT_TRUE(Opaque(30, 30)) << list;
        }
    }
}

TEST_F(DrawListTest, LongDashedLinesWalkOnlyWhatTheClipShows) {
    // Two billion pixels long with one-pixel dashes: only the forty visible ones are walked.
    ASSERT_TRUE(Render("{110, -2000000000, 3, 2100000000, 255, 0, 0, 255, 1, 1, n = 10}"));
    EXPECT_EQ(20u, SetPixelsInRow(3, 40).size());
    EXPECT_TRUE(Opaque(0, 3));
    EXPECT_TRUE(Clear(1, 3));
    // One dash two billion long, starting far left: only its visible part is filled.
    ASSERT_TRUE(Render("{110, -2000000000, 3, 2100000000, 255, 0, 0, 255, 2100000000, 0, n = 10}"));
    EXPECT_EQ(40u, SetPixelsInRow(3, 40).size());
}

TEST_F(DrawListTest, UnknownCodeEndsTheRunWithItsLine) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Render("{150, 1, 1, 255, 0, 0, 255, 5, 250, 0, 0, 40, 40, 255, 0, 0, 255, n = 17}"));
    EXPECT_EQ("UNKNOWN GC OPERATION: 5\n", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(Opaque(1, 1)) << "what came before stays drawn";
    EXPECT_TRUE(Clear(20, 20)) << "nothing behind the unknown code is drawn";
}

TEST_F(DrawListTest, ListsWithoutACountDrawNothing) {
    for (const char* list : {"{250, 0, 0, 40, 40, 255, 0, 0, 255}", "{250, 0, 0, 40, 40, 255, 0, 0, 255, n = 0}",
                             "{250, 0, 0, 40, 40, 255, 0, 0, 255, n = 'x'}", "42"}) {
        ASSERT_TRUE(Render(list)) << list;
        EXPECT_TRUE(Clear(20, 20)) << list;
    }
}

TEST_F(DrawListTest, OperandsPastTheCountAreReadButLaterCodesAreNot) {
    // n = 1: the fill at entry 1 reads its operands stored past n; the second fill is not read.
    ASSERT_TRUE(Render("{250, 0, 0, 10, 10, 255, 0, 0, 255, 250, 20, 20, 10, 10, 255, 0, 0, 255, n = 1}"));
    EXPECT_TRUE(Opaque(5, 5));
    EXPECT_TRUE(Clear(25, 25));
}

TEST_F(DrawListTest, CountsBeyondTheEntriesEndTheWalkThere) {
    // A count of two billion over nine entries draws the fill and finishes at once.
    ASSERT_TRUE(Render("{250, 0, 0, 10, 10, 255, 0, 0, 255, n = 2000000000}"));
    EXPECT_TRUE(Opaque(5, 5));
    // Entries after a gap still count: the hole reads as code 0 (an empty clip) before them.
    ASSERT_TRUE(Render("{250, 0, 0, 10, 10, 255, 0, 0, 255, [20] = 250, [21] = 20, [22] = 20, [23] = 5, [24] = 5, "
                       "[25] = 255, [28] = 255, n = 2000000000}"));
    EXPECT_TRUE(Opaque(5, 5));
    EXPECT_TRUE(Clear(22, 22));
}

TEST_F(DrawListTest, RoundedOutlineWithoutCornerIsTheRectangleOutlineAndTakesElevenEntries) {
    ASSERT_TRUE(Render("{200, 5, 5, 20, 20, 255, 0, 0, 255, 2, n = 10}"));
    const juce::Image outline = image_.createCopy();
    ASSERT_TRUE(Render("{210, 5, 5, 20, 20, 255, 0, 0, 255, 2, 0, 150, 35, 35, 255, 0, 0, 255, n = 18}"));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(outline.getPixelAt(x, y), image_.getPixelAt(x, y)) << x << "," << y;
    EXPECT_TRUE(Opaque(35, 35));
    // With a corner, the software path draws a ring: its middle stays clear.
    ASSERT_TRUE(Render("{210, 5, 5, 20, 20, 255, 0, 0, 255, 2, 4, n = 11}"));
    EXPECT_TRUE(Opaque(15, 5));
    EXPECT_TRUE(Clear(15, 15));
    EXPECT_TRUE(Clear(5, 5)) << "the corner is rounded";
}

TEST_F(DrawListTest, ClipTrackingIntersectsInRunCoordinatesAndRestores) {
    struct Case {
        const char* list;
        std::vector<std::pair<int, int>> opaque, clear;
    };
    const char* fill = "250, 0, 0, 40, 40, 255, 0, 0, 255";
    const Case cases[] = {
        // 2010 clips the fill to (10, 10, 5, 5).
        {"{2010, 10, 10, 5, 5, %F, n = 14}", {{10, 10}, {14, 14}}, {{9, 10}, {15, 15}}},
        // Inside a translation by (10, 10), 2010 clips in translated coordinates.
        {"{2020, 10, 10, 2010, 0, 0, 5, 5, %F, n = 17}", {{10, 10}, {14, 14}}, {{9, 9}, {15, 15}, {25, 25}}},
        // 2000 saves (0..20000), 2010 narrows, 2001 brings the saved clip back.
        {"{2000, 2010, 0, 0, 5, 5, 2001, %F, n = 16}", {{1, 1}, {30, 30}}, {}},
        // 2001 without a 2000 changes nothing.
        {"{2010, 0, 0, 5, 5, 2001, %F, n = 15}", {{1, 1}}, {{30, 30}}},
        // Disjoint clips leave an empty clip.
        {"{2010, 0, 0, 5, 5, 2010, 10, 10, 5, 5, %F, n = 19}", {}, {{1, 1}, {12, 12}}},
        // Code 0 replaces the clip.
        {"{0, 20, 20, 5, 5, %F, n = 14}", {{22, 22}}, {{1, 1}}},
    };
    for (const Case& c : cases) {
        std::string list = c.list;
        list.replace(list.find("%F"), 2, fill);
        ASSERT_TRUE(Render(list)) << list << ": " << error_;
        for (auto [x, y] : c.opaque) EXPECT_TRUE(Opaque(x, y)) << list << " at " << x << "," << y;
        for (auto [x, y] : c.clear) EXPECT_TRUE(Clear(x, y)) << list << " at " << x << "," << y;
    }
}

TEST_F(DrawListTest, TheRunLeavesTheContextAsItFoundIt) {
    // Clips, alpha clips and translations of a list do not outlive its run.
    image_ = juce::Image(juce::Image::ARGB, 40, 40, true, juce::SoftwareImageType());
    ASSERT_EQ(0, luaL_dostring(L_, "return {2020, 10, 10, 30, 0, 0, 5, 5, 3, 0, 2, 2, 2, 2, n = 14}"));
    {
        juce::Graphics g(image_);
        ASSERT_TRUE(RenderDrawList(g, L_, -1, nullptr, &error_)) << error_;
        EXPECT_EQ(juce::Rectangle<int>(0, 0, 40, 40), g.getClipBounds());
        g.setColour(kRed);
        g.fillRect(0, 0, 1, 1);
    }
    EXPECT_TRUE(Opaque(0, 0));
}

TEST_F(DrawListTest, OperandErrorsComeBackFromTheRenderAndKeepWhatWasDrawn) {
    struct Case {
        const char* list;
        const char* message;
    };
    const Case cases[] = {
        {"{150, 1, 1, 255, 0, 0, 255, 300, 'x', 0, 0, 1, 1, 0, 0, 1, 1, 255, n = 18}", "LuaComponent.bitmap expected"},
        {"{150, 1, 1, 255, 0, 0, 255, 1400, 0, 0, 'hi', 4278190335, 7, 'left', n = 14}", "LuaComponent.font expected"},
        {"{150, 1, 1, 255, 0, 0, 255, 1300, 0, 0, {}, 1, n = 12}", "LuaComponent.bitmap or juce::image expected"},
        {"{150, 1, 1, 255, 0, 0, 255, 251, 0, 0, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 'x', n = 24}", "number expected"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Render(c.list)) << c.list;
        EXPECT_NE(std::string::npos, error_.find(c.message)) << c.list << " gave " << error_;
        EXPECT_TRUE(Opaque(1, 1)) << c.list;
    }
}

TEST_F(DrawListTest, EmptyBitmapOperandsNameTheirOperation) {
    RegisterLuaBitmapMetatable(L_);
    PushLuaBitmap(L_, nullptr);
    lua_setglobal(L_, "empty");
    const std::pair<const char*, const char*> cases[] = {
        {"{10, 20, empty, 0, 0, n = 5}", "ReduceClippingArea: invalid image provided at operation 2."},
        {"{300, empty, 0, 0, 1, 1, 0, 0, 1, 1, 255, n = 11}", "DrawImage: invalid image provided at operation 1."},
        {"{310, empty, 0, 0, 1, 1, 0, 0, 1, 1, 255, 0, 0, 255, n = 14}",
         "FillImageAlpha: invalid image provided at operation 1."},
    };
    for (const auto& [list, message] : cases) {
        EXPECT_FALSE(Render(list)) << list;
        EXPECT_EQ(message, error_) << list;
    }
}

TEST_F(DrawListTest, PaintReportsAnOperandErrorOnStdoutInsteadOfRaising) {
    // Outside any protected call a raised error would end the process.
    ASSERT_EQ(0, luaL_dostring(L_, "return {300, 'x', n = 11}"));
    image_ = juce::Image(juce::Image::ARGB, 8, 8, true, juce::SoftwareImageType());
    testing::internal::CaptureStdout();
    {
        juce::Graphics g(image_);
        RenderGCOperations(nullptr, L_, g);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("LuaComponent.bitmap expected")) << out;
    EXPECT_EQ('\n', out.back());
    EXPECT_EQ(1, lua_gettop(L_));
}

TEST_F(DrawListTest, SmallShapesOnALargeCanvasDrawTheSamePixels) {
    // On a large canvas each small shape is drawn clipped to its own box; its pixels must be
    // those drawn without that clip (caps, joints and anti-aliased edges included).
    const char* shapes[] = {
        "{100, 5, 30, 30, 6, 255, 0, 0, 255, 7, n = 10}",
        "{1100, 8, 8, 8, 8, 4278190335, 9, true, n = 8}",
        "{1100, 4, 30, 31, 5, 4278190335, 6, true, n = 8}",
        "{220, 6, 6, 24, 24, 0, 255, 0, 255, -1, 2.5, 6, n = 12}",
        "{270, 4, 4, 28, 28, 0, 0, 255, 255, 0.3, 4, n = 11}",
        "{260, 3.5, 4.5, 25, 26, 255, 255, 0, 200, 9, n = 10}",
        "{210, 3.5, 3.5, 28, 27, 255, 0, 255, 255, 3, 8, n = 11}",
        "{261, 3, 3, 30, 30, 255, 0, 0, 255, 0, 0, 255, 255, 6, n = 14}",
    };
    for (const char* list : shapes) {
        ASSERT_TRUE(Render(list, 40)) << list;
        const juce::Image alone = image_.createCopy();
        ASSERT_TRUE(Render(list, 400)) << list;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(alone.getPixelAt(x, y), image_.getPixelAt(x, y)) << list << " at " << x << "," << y;
    }
}

TEST_F(DrawListTest, ColourSquareAndCheckerboard) {
    // Hue of pure red: top-left white, top-right red, bottom row black.
    ASSERT_TRUE(Render("{262, 0, 0, 10, 10, 255, 0, 0, 255, n = 9}"));
    EXPECT_EQ(juce::Colour(0xffffffff), image_.getPixelAt(0, 0));
    EXPECT_GT(image_.getPixelAt(9, 0).getRed(), 200);
    EXPECT_LT(image_.getPixelAt(9, 0).getGreen(), 40);
    EXPECT_LT(image_.getPixelAt(5, 9).getBrightness(), 0.15f);
    // A square far larger than the image is computed only where it shows.
    ASSERT_TRUE(Render("{262, 0, 0, 1000000, 1000000, 0, 255, 0, 255, n = 9}"));
    EXPECT_TRUE(Opaque(39, 39));

    // 5-pixel checks of red and blue, starting with red.
    ASSERT_TRUE(Render("{263, 0, 0, 20, 20, 255, 0, 0, 255, 0, 0, 255, 255, 5, 5, 0, n = 16}"));
    EXPECT_EQ(kRed, image_.getPixelAt(2, 2));
    EXPECT_EQ(juce::Colour(0xff0000ff), image_.getPixelAt(7, 2));
    EXPECT_EQ(juce::Colour(0xff0000ff), image_.getPixelAt(2, 7));
    EXPECT_EQ(kRed, image_.getPixelAt(7, 7));
    EXPECT_TRUE(Clear(25, 25));
    // Checks of no size draw nothing.
    ASSERT_TRUE(Render("{263, 0, 0, 20, 20, 255, 0, 0, 255, 0, 0, 255, 255, 0, 5, 0, n = 16}"));
    EXPECT_TRUE(Clear(2, 2));
}

}  // namespace
}  // namespace kiv::test
