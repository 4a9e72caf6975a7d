// X protocol errors never end the process. A host may destroy its window, and the editor's
// window inside it, before it removes the editor: the framework's drawing and its own clean-up
// then name a window the server no longer knows. The handler lets each error pass, says so
// once, and hides the framework's window that is gone so nothing draws into it again.
// (Without the handler, Xlib's default one ends this test binary at the first error.)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <gtest/gtest.h>

#include <string>

#include "gui/kiv_x_error_handler.h"
#include "scripted_gui_fixture.h"
#include "support/test_support.h"

namespace kiv::test {
namespace {

class XErrorHandlerTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        ScriptedGuiFixture::SetUp();
        gui::InstallXErrorHandler();
    }
    void TearDown() override {
        gui::RemoveXErrorHandler();
        ScriptedGuiFixture::TearDown();
    }

    // Waits until the server has handled every request of the framework's connection; errors
    // reach the handler on the way.
    static void SyncWithServer() {
        ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        juce::X11Symbols::getInstance()->xSync(display, False);
    }
};

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST_F(XErrorHandlerTest, AWindowDestroyedUnderTheEditorIsHiddenAndItsErrorsPassWithOneNotice) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    ASSERT_EQ(0, gui::IgnoredXErrorCount()) << "the one notice was given before this test";
    juce::Component editor;
    editor.setOpaque(true);
    editor.setSize(300, 200);
    editor.addToDesktop(0);
    editor.setVisible(true);
    ASSERT_NE(nullptr, editor.getPeer());
    editor.getPeer()->performAnyPendingRepaintsNow();
    SyncWithServer();
    PumpPending();

    testsupport::StderrCapture notices;
    const auto window = reinterpret_cast<::Window>(editor.getPeer()->getNativeHandle());
    ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
    {
        // As the server does when a host destroys its window with the editor's inside.
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        juce::X11Symbols::getInstance()->xDestroyWindow(display, window);
    }
    SyncWithServer();
    {
        // The editor's next request about its window (drawing, showing) names a window that is gone.
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        juce::X11Symbols::getInstance()->xMapWindow(display, window);
    }
    SyncWithServer();
    EXPECT_EQ(1, gui::IgnoredXErrorCount());
    EXPECT_TRUE(PumpUntil([&] { return !editor.isVisible(); })) << "the editor still draws into a window that is gone";

    // The host's removal destroys the window once more: refused, and passed over in silence.
    SyncWithServer();
    const int beforeRemoval = gui::IgnoredXErrorCount();
    editor.removeFromDesktop();
    SyncWithServer();
    EXPECT_GT(gui::IgnoredXErrorCount(), beforeRemoval) << "the second destruction was not refused";

    const std::string text = notices.Text();
    EXPECT_EQ(1u, Occurrences(text, "X error ignored: ")) << text;
    EXPECT_NE(std::string::npos, text.find("later X errors are not reported")) << text;
}

}  // namespace
}  // namespace kiv::test
