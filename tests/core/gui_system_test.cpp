#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/kiv_gui_system.h"

namespace {

struct GUISystemTest : ::testing::Test {
    int starts = 0, stops = 0;
    float desktopScale = 0.0f;
    float dpiX = 96.0f, dpiY = 96.0f;
    float desktopDpi = 0.0f;   // Xft.dpi; 0: the desktop states none
    void SetUp() override {
        const char* gdkScale = std::getenv("GDK_SCALE");
        if (gdkScale) savedGdkScale = gdkScale;
        hadGdkScale = gdkScale != nullptr;
        unsetenv("GDK_SCALE");
        kiv::GUIFrameworkHooks hooks;
        hooks.initialise = [this] { ++starts; };
        hooks.shutdown = [this] { ++stops; };
        hooks.setDesktopScale = [this](float s) { desktopScale = s; };
        hooks.pixelDensity = [this](float* x, float* y) {
            *x = dpiX;
            *y = dpiY;
        };
        hooks.desktopDensity = [this] { return desktopDpi; };
        kiv::SetGUIFrameworkHooks(hooks);
        kiv::ResetDisplayFactorForTesting();
    }
    void TearDown() override {
        if (hadGdkScale) setenv("GDK_SCALE", savedGdkScale.c_str(), 1);
        else unsetenv("GDK_SCALE");
        kiv::SetGUIFrameworkHooks({});
        kiv::ResetDisplayFactorForTesting();
        kiv::SetRunningStandalone(false);
    }
    std::string savedGdkScale;
    bool hadGdkScale = false;
};

TEST_F(GUISystemTest, DisplayFactorFromPixelDensity) {
    struct Case {
        float x, y, factor;
    } cases[] = {{144, 144, 1.5f}, {120, 120, 1.25f}, {110, 120, 1.0f}, {96, 96, 1.0f}};
    for (const Case& c : cases) {
        dpiX = c.x;
        dpiY = c.y;
        kiv::ResetDisplayFactorForTesting();
        EXPECT_FLOAT_EQ(kiv::DisplayFactor(), c.factor) << c.x << "x" << c.y;
    }
    dpiX = dpiY = 144;
    kiv::ResetDisplayFactorForTesting();
    EXPECT_EQ(kiv::ScaleForDisplay(500, 1.0f), 750);
    kiv::SetRunningStandalone(true);
    EXPECT_EQ(kiv::ScaleForDisplay(500, 1.0f), 500);
}

// The desktop's stated scale comes first (Xft.dpi, then GDK_SCALE), the server's density only
// where it states none; sizes are rounded, not cut.
TEST_F(GUISystemTest, DisplayFactorFollowsTheDesktopBeforeTheServer) {
    struct Case {
        float desktopDpi;
        const char* gdkScale;   // null: unset
        float serverDpi;
        float factor;
        int width, height;   // of a 1000 x 700 editor
    } cases[] = {
        {192, nullptr, 100, 2.0f, 2000, 1400},   // a 2x desktop on a server that says 100 dpi
        {144, nullptr, 96, 1.5f, 1500, 1050},
        {120, "2", 96, 1.25f, 1250, 875},        // Xft.dpi before GDK_SCALE
        {96, "2", 192, 1.0f, 1000, 700},         // a desktop at 1x on a dense server stays 1x
        {0, "2", 100, 2.0f, 2000, 1400},         // GDK_SCALE where no Xft.dpi is set
        {0, "3", 192, 3.0f, 3000, 2100},
        {0, "0", 144, 1.5f, 1500, 1050},         // not a scale GDK takes: the server's density
        {0, "2x", 96, 1.0f, 1000, 700},
        {0, "", 192, 2.0f, 2000, 1400},
        {0, nullptr, 192, 2.0f, 2000, 1400},
        {0, nullptr, 100, 1.0f, 1000, 700},      // 1.04 is drawn at 1
        {110, nullptr, 192, 1.0f, 1000, 700},    // 1.146 is too
        {-5, nullptr, 144, 1.5f, 1500, 1050},    // no number the desktop could mean
        {1e9f, nullptr, 96, 16.0f, 16000, 11200},
        {143.9f, nullptr, 96, 1.49896f, 1499, 1049},
        {145.0f, nullptr, 96, 1.5104167f, 1510, 1057},   // 1057.29: rounded, as 1510.4 is
    };
    for (const Case& c : cases) {
        desktopDpi = c.desktopDpi;
        if (c.gdkScale) setenv("GDK_SCALE", c.gdkScale, 1);
        else unsetenv("GDK_SCALE");
        dpiX = dpiY = c.serverDpi;
        kiv::ResetDisplayFactorForTesting();
        const std::string row = "Xft.dpi " + std::to_string(c.desktopDpi) + ", GDK_SCALE " +
                                (c.gdkScale ? std::string("\"") + c.gdkScale + "\"" : "unset") + ", server " +
                                std::to_string(c.serverDpi);
        EXPECT_NEAR(kiv::DisplayFactor(), c.factor, 1e-5f) << row;
        EXPECT_EQ(kiv::ScaleForDisplay(1000, 1.0f), c.width) << row;
        EXPECT_EQ(kiv::ScaleForDisplay(700, 1.0f), c.height) << row;
    }
}

TEST_F(GUISystemTest, FrameworkStartsOnceAndStopsWithTheLastUser) {
    const int before = kiv::GUILibraryUseCount();
    ASSERT_EQ(before, 0);
    dpiX = dpiY = 144;
    {
        KivGUISystemUser a;
        KivGUISystemUser b;
        EXPECT_EQ(kiv::GUILibraryUseCount(), 2);
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_FLOAT_EQ(desktopScale, 1.5f);
    // In the standalone the desktop scale stays the framework's own.
    desktopScale = 0.0f;
    kiv::SetRunningStandalone(true);
    { KivGUISystemUser c; }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(desktopScale, 0.0f);
}

// A first start that throws (the message thread could not start) refuses that user only: the next
// user starts the framework again, and the use count follows only the users it started for.
TEST_F(GUISystemTest, AFailedStartIsNotCountedAndTheNextUserStartsAgain) {
    bool failNext = true;
    kiv::GUIFrameworkHooks hooks;
    hooks.initialise = [&] {
        ++starts;
        if (failNext) {
            failNext = false;
            throw std::runtime_error("no thread");
        }
    };
    hooks.shutdown = [this] { ++stops; };
    kiv::SetGUIFrameworkHooks(hooks);
    EXPECT_THROW(KivGUISystemUser refused, std::runtime_error);
    EXPECT_EQ(kiv::GUILibraryUseCount(), 0);
    EXPECT_EQ(stops, 0);
    {
        KivGUISystemUser later;
        EXPECT_EQ(starts, 2);
        EXPECT_EQ(kiv::GUILibraryUseCount(), 1);
    }
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(kiv::GUILibraryUseCount(), 0);
}

}  // namespace
