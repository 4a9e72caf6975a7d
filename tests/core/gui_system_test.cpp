#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/kiv_gui_system.h"

namespace {

struct GUISystemTest : ::testing::Test {
    int starts = 0, stops = 0;
    float desktopScale = 0.0f;
    float dpiX = 96.0f, dpiY = 96.0f;
    void SetUp() override {
        kiv::GUIFrameworkHooks hooks;
        hooks.initialise = [this] { ++starts; };
        hooks.shutdown = [this] { ++stops; };
        hooks.setDesktopScale = [this](float s) { desktopScale = s; };
        hooks.pixelDensity = [this](float* x, float* y) {
            *x = dpiX;
            *y = dpiY;
        };
        kiv::SetGUIFrameworkHooks(hooks);
        kiv::ResetDisplayFactorForTesting();
    }
    void TearDown() override {
        kiv::SetGUIFrameworkHooks({});
        kiv::ResetDisplayFactorForTesting();
        kiv::SetRunningStandalone(false);
    }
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
