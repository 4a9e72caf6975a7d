// A host process on an X server of the test's own, and the X server killed under it: the host
// and its plug-ins must live on. Shared by the VST2 and VST3 hosts' tests.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/private_x_server.h"

namespace testsupport {

inline std::string ReadFile(const std::string& path) {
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

inline constexpr int kReadyMilliseconds = 120000;   // a loaded instance with its editor drawn
inline constexpr auto kNoticeWait = std::chrono::seconds(60);

// Runs a host (`args`, with DISPLAY on a server of its own) that writes "ready" once its case is
// set up, kills the server, waits until each of `libraries` copies of the plug-in code said it
// lost its connection, sends "go", and expects the host to end with status 0, an editor refused
// with a message, and no exit of Xlib's.
// `afterGo`, when given, takes over from "go" until the host ends (a later step of its own).
inline void RunXServerLossCase(const std::vector<std::string>& args, size_t libraries,
                               const std::function<void(Child& host, const std::string& display)>& afterGo = {}) {
    PrivateXServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    Scratch scratch;
    const std::string errPath = scratch.path + "/err";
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
    while (notices() < libraries && host.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(notices(), libraries) << (host.Running() ? "the plug-in never noticed" : host.End()) << "\n"
                                    << ReadFile(errPath);
    ASSERT_TRUE(host.Say("go"));
    if (afterGo) afterGo(host, server.Display());
    const std::string end = host.End();
    const std::string err = ReadFile(errPath);
    EXPECT_EQ(end, "exit 0") << err;
    EXPECT_NE(err.find("The editor cannot open"), std::string::npos) << err;
    EXPECT_EQ(err.find("X connection to"), std::string::npos) << "Xlib's own exit message\n" << err;
}

}  // namespace testsupport
