// Xft.dpi read from the server's resource text as the font library reads it: its wildcards count,
// other resources and texts that are not a positive number do not; the number is read alike
// in a process whose locale writes a decimal comma (a host's).
#include <gtest/gtest.h>

#include <string>

#include "gui/kiv_desktop_density.h"
#include "support/comma_locale.h"

namespace {

TEST(DesktopDensity, XftDpiFromTheResourceText) {
    struct Case {
        const char* resources;
        float dpi;
    } cases[] = {
        {"Xft.dpi:\t192\n", 192.0f},   // as xrdb writes it
        {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144.0f},
        {"Xft.dpi: 120.5", 120.5f},
        {"Xft*dpi: 168\n", 168.0f},
        {"*dpi: 96\n", 96.0f},
        {"*dpi: 96\nXft.dpi: 192\n", 192.0f},   // the exact name wins over a wildcard
        {"Xft.antialias:\t1\n", 0.0f},
        {"Xterm.dpi: 192\n", 0.0f},
        {"Xft.dpi:\tlarge\n", 0.0f},
        {"Xft.dpi:\t-192\n", 0.0f},
        {"Xft.dpi:\t0\n", 0.0f},
        {"Xft.dpi:\tnan\n", 0.0f},
        {"Xft.dpi:\n", 0.0f},
        {"", 0.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(kiv::gui::DesktopDensityFromResources(c.resources), c.dpi) << c.resources;
    testsupport::ScopedCommaProcessLocale comma;
    ASSERT_EQ(comma.Failure(), "");
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(kiv::gui::DesktopDensityFromResources(c.resources), c.dpi) << c.resources << " with a decimal comma";
    EXPECT_EQ(testsupport::HalfText(), "0,5") << "the process's locale changed";
}

}  // namespace
