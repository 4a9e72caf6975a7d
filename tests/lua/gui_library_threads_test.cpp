// The GUI library's own message thread started and stopped over and over, as plug-in instances
// come and go: the thread that stops the library must be done with the framework before the
// message thread shuts the framework down. The sanitizer stages run these (the address sanitizer
// sees a stop that still touches the freed message queue; the thread sanitizer an unordered one).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "gui/kiv_gui_thread.h"
#include "platform/kiv_gui_system.h"

// lua_tests (the thread sanitizer stage) and editor_tests (the address sanitizer stage, with a
// display) both run these; each binary names the suite its stage picks up.
#ifndef QV_GUI_THREADS_SUITE
#define QV_GUI_THREADS_SUITE GUILibraryThreads
#endif

namespace {

constexpr int kCycles = 300;

// Hides the display from the library for the test's length.
class NoDisplay {
public:
    NoDisplay() {
        if (const char* d = std::getenv("DISPLAY")) saved_ = std::string(d);
        ::unsetenv("DISPLAY");
    }
    ~NoDisplay() {
        if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
    }

private:
    std::optional<std::string> saved_;
};

bool HasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// Starts the library, has the message thread run one call (with a display, one that makes the
// framework's desktop and its display connection), stops it; kCycles times. After each stop no
// message thread runs any more.
void StartAndStopRepeatedly() {
    kiv::gui::InstallGUIFrameworkHooks();
    ASSERT_EQ(0, kiv::GUILibraryUseCount()) << "another user holds the library: a stop would not stop it";
    for (int i = 0; i < kCycles; ++i) {
        kiv::StartGUILibrary();
        bool onMessageThread = false;
        float dpi = 0.0f, unused = 0.0f;
        ASSERT_TRUE(kiv::gui::CallOnMessageThread([&] {
            onMessageThread = kiv::gui::IsMessageThread();
            kiv::gui::ReadScreenPixelDensity(&dpi, &unused);
        })) << i;
        EXPECT_GT(dpi, 0.0f) << i;
        EXPECT_TRUE(onMessageThread) << i;
        EXPECT_FALSE(kiv::gui::IsMessageThread()) << i;
        kiv::StopGUILibrary();
        ASSERT_EQ(0, kiv::GUILibraryUseCount());
        ASSERT_FALSE(kiv::gui::CallOnMessageThread([] {})) << "the message thread still runs after stop " << i;
    }
}

TEST(QV_GUI_THREADS_SUITE, TheLibraryStartsAndStopsHundredsOfTimesWithoutADisplay) {
    NoDisplay hidden;
    StartAndStopRepeatedly();
}

TEST(QV_GUI_THREADS_SUITE, TheLibraryStartsAndStopsHundredsOfTimesWithADisplay) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    StartAndStopRepeatedly();
}

}  // namespace
