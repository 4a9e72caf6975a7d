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
#include <string>
#include <thread>
#include <vector>

#include "support/private_x_server.h"

namespace {

using testsupport::PrivateXServer;

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// A process with its standard input and output on pipes and its standard error in a file.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
    int status = 0;

    Child(const std::vector<std::string>& args, const std::string& display, const std::string& errPath) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env = testsupport::EnvironmentWithDisplay(display);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
    }
    ~Child() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    // A line of its standard output; empty when it ends first or says nothing within the wait.
    std::string Line(int waitMilliseconds) {
        std::string line;
        char c = 0;
        pollfd watch{out, POLLIN, 0};
        while (::poll(&watch, 1, waitMilliseconds) == 1 && ::read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    bool Say(const std::string& line) {
        const std::string text = line + "\n";
        return ::write(in, text.data(), text.size()) == ssize_t(text.size());
    }
    // How it ended: "exit N" or "signal N".
    std::string End() {
        if (pid <= 0) return "not started";
        ::waitpid(pid, &status, 0);
        pid = -1;
        if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
        return "signal " + std::to_string(WTERMSIG(status));
    }
    bool Running() { return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0; }
};

// A scratch folder for a child's standard error and pictures.
struct Scratch {
    Scratch() {
        char name[] = "/tmp/qv-x-server-XXXXXX";
        if (::mkdtemp(name)) path = name;
    }
    ~Scratch() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

constexpr int kReadyMilliseconds = 120000;   // a loaded instance with its editor drawn
constexpr auto kNoticeWait = std::chrono::seconds(60);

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
struct LossCase {
    const char* mode;
    const char* handler;
    std::vector<std::string> libraries;
};

void RunLossCase(const LossCase& c) {
    PrivateXServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    Scratch scratch;
    const std::string errPath = scratch.path + "/err";
    std::vector<std::string> args = {QV_X_SERVER_LOSS_HOST, c.mode, c.handler,
                                     QV_RESOURCES_DIR "/patches/visualizers-demo.qvpatch"};
    args.insert(args.end(), c.libraries.begin(), c.libraries.end());
    Child host(args, server.Display(), errPath);
    ASSERT_EQ(host.Line(kReadyMilliseconds), "ready") << host.End() << "\n" << ReadFile(errPath);
    server.Kill();
    // Each library says so once its message thread meets the broken connection.
    auto notices = [&] {
        const std::string err = ReadFile(errPath);
        size_t count = 0;
        for (size_t at = err.find("connection to the X server"); at != std::string::npos;
             at = err.find("connection to the X server", at + 1))
            ++count;
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + kNoticeWait;
    while (notices() < c.libraries.size() && host.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(notices(), c.libraries.size())
        << (host.Running() ? "the plug-in never noticed" : host.End()) << "\n" << ReadFile(errPath);
    ASSERT_TRUE(host.Say("go"));
    const std::string end = host.End();
    const std::string err = ReadFile(errPath);
    EXPECT_EQ(end, "exit 0") << err;
    EXPECT_NE(err.find("The editor cannot open"), std::string::npos) << err;
    EXPECT_EQ(err.find("X connection to"), std::string::npos) << "Xlib's own exit message\n" << err;
}

TEST(XServerLoss, AKilledServerEndsTheGUISideOnly) {
    const std::vector<LossCase> cases = {
        {"never", "default", {QV_SYNTH_LIBRARY}},
        {"before", "default", {QV_SYNTH_LIBRARY}},
        {"open", "default", {QV_SYNTH_LIBRARY}},
        {"open", "own", {QV_SYNTH_LIBRARY}},
        {"open", "default", {QV_SYNTH_LIBRARY, QV_EFFECT_LIBRARY}},
        {"never", "own", {QV_SYNTH_LIBRARY, QV_EFFECT_LIBRARY}},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ", " + c.handler + " handler, " + std::to_string(c.libraries.size()) +
                     " libraries");
        RunLossCase(c);
    }
}

}  // namespace
