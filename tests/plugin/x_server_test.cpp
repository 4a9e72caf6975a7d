// Hosts on an X server of the test's own: the editor's size on a desktop that states its scale in
// the server's resource database, and a server that goes away under a host (each host a process
// of its own, so that a host the loss ends cannot end the test).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/x_server_loss_case.h"

namespace {

using testsupport::Child;
using testsupport::kReadyMilliseconds;
using testsupport::PrivateXServer;
using testsupport::ReadFile;
using testsupport::Scratch;

// The width and height a PNG file's header gives; 0 x 0 when it is not one.
std::pair<int, int> PngSize(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto word = [&](size_t at) {
        return int((std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3])));
    };
    return {word(16), word(20)};
}

// A desktop at 2x on a server that says 100 dpi: the editor of a 1000 x 700 patch window comes
// at 2000 x 1400, drawn at that scale.
TEST(DesktopScale, XftDpiInTheServersResourcesSizesTheEditor) {
    PrivateXServer server("3840x2160x24", 100);
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    Display* desktop = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(desktop, nullptr);
    // As xrdb writes it.
    const char resources[] = "Xft.dpi:\t192\n";
    XChangeProperty(desktop, DefaultRootWindow(desktop), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources), int(std::strlen(resources)));
    XSync(desktop, False);
    Scratch scratch;
    const std::string picture = scratch.path + "/editor.png";
    Child host({QV_HOST_TOOL, QV_SYNTH_LIBRARY, "--editor-screenshot", picture, "--editor-seconds", "1"},
               server.Display(), scratch.path + "/err");
    EXPECT_EQ(host.End(), "exit 0") << ReadFile(scratch.path + "/err");
    const auto [width, height] = PngSize(ReadFile(picture));
    EXPECT_EQ(width, 2000);
    EXPECT_EQ(height, 1400);
    XCloseDisplay(desktop);
}

// The X server killed under a host with engine libraries loaded. The host lives, the instances
// play and keep their state, an editor asked for afterwards is refused with a message, and the
// host's I/O error handler is the host's throughout: with no editor ever opened, one opened and
// closed before, and one open; under a host with Xlib's handler and one with its own; one library
// and both (each library's copy of the code meets the loss at the same moment).
TEST(XServerLoss, AKilledServerEndsTheGUISideOnly) {
    struct Case {
        const char* mode;
        const char* handler;
        std::vector<std::string> libraries;
    };
    const std::vector<Case> cases = {
        {"never", "default", {QV_SYNTH_LIBRARY}},
        {"before", "default", {QV_SYNTH_LIBRARY}},
        {"open", "default", {QV_SYNTH_LIBRARY}},
        {"open", "own", {QV_SYNTH_LIBRARY}},
        {"open", "default", {QV_SYNTH_LIBRARY, QV_EFFECT_LIBRARY}},
        {"never", "own", {QV_SYNTH_LIBRARY, QV_EFFECT_LIBRARY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ", " + c.handler + " handler, " + std::to_string(c.libraries.size()) +
                     " libraries");
        std::vector<std::string> args = {QV_X_SERVER_LOSS_HOST, c.mode, c.handler,
                                         QV_RESOURCES_DIR "/patches/visualizers-demo.qvpatch"};
        args.insert(args.end(), c.libraries.begin(), c.libraries.end());
        testsupport::RunXServerLossCase(args, c.libraries.size());
    }
}

// Once every instance has closed, the GUI side is not lost for good: a new instance in the same
// process opens its editor on a server that runs again on the display.
TEST(XServerLoss, AfterTheLastInstanceANewOneOpensItsEditorOnANewServer) {
    std::unique_ptr<PrivateXServer> next;
    testsupport::RunXServerLossCase(
        {QV_X_SERVER_LOSS_HOST, "restart", "default", QV_RESOURCES_DIR "/patches/visualizers-demo.qvpatch",
         QV_SYNTH_LIBRARY},
        1, [&](Child& host, const std::string& display) {
            ASSERT_EQ(host.Line(kReadyMilliseconds), "closed");
            next = std::make_unique<PrivateXServer>("1280x1024x24", 0, display);
            ASSERT_EQ(next->Display(), display) << "Xvfb did not start again on " << display;
            ASSERT_TRUE(host.Say("again"));
        });
}

}  // namespace
