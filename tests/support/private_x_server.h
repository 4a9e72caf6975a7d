// An X server of a test's own (Xvfb on a free display number that the server picks itself), for
// tests that change the server (its resource database, its density) or end it under a host.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class PrivateXServer {
public:
    /// Starts Xvfb with one screen of that geometry ("3840x2160x24") and density (0: its own), on
    /// the display given (":N", the number of a server that has ended) or on a free one.
    explicit PrivateXServer(const std::string& screen = "1280x1024x24", int dpi = 0, const std::string& display = "") {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(kReadyDescriptor), "-nolisten", "tcp",
                                         "-noreset", "-screen", "0", screen};
        if (dpi > 0) args.insert(args.end(), {"-dpi", std::to_string(dpi)});
        if (!display.empty()) args.insert(args.begin() + 1, display);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyDescriptor);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // The server writes its display number once it takes connections.
        std::string number;
        char c = 0;
        pollfd watch{ready[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&watch, 1, kStartMilliseconds) == 1 && ::read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ready[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateXServer() { Kill(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    /// ":N" once the server takes connections; empty when it did not start.
    const std::string& Display() const { return display_; }

    /// Ends the server at once, as a crash or a killed session would.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    static constexpr int kReadyDescriptor = 3;
    static constexpr int kStartMilliseconds = 30000;
    pid_t pid_ = -1;
    std::string display_;
};

/// The process's environment with DISPLAY set to `display`, for posix_spawn.
inline std::vector<std::string> EnvironmentWithDisplay(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    return env;
}

}  // namespace testsupport
