// A host that calls exit() with instances and editors of both engine libraries open ends with the
// status it gave, every time: the libraries' message thread must not run on into the GUI
// framework's statics that exit() destroys. QV_EXIT_ROUNDS host processes (more in the sanitizer
// stage), one after another.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

namespace {

constexpr long kDefaultRounds = 5;

long Rounds() {
    const char* text = std::getenv("QV_EXIT_ROUNDS");
    const long rounds = text ? std::strtol(text, nullptr, 10) : 0;
    return rounds > 0 ? rounds : kDefaultRounds;
}

TEST(ExitWithEditors, AHostThatExitsWithInstancesAndEditorsOpenEndsWithItsOwnStatus) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    // Held through every round: a bare server resets when its last client leaves, and a host
    // starting meanwhile would find no server.
    Display* keeper = XOpenDisplay(nullptr);
    ASSERT_NE(keeper, nullptr);
    char folder[] = "/tmp/qv-exit-host-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string err = std::string(folder) + "/err";
    const char* args[] = {QV_EXIT_HOST, QV_SYNTH_LIBRARY, QV_EFFECT_LIBRARY,
                          QV_RESOURCES_DIR "/patches/visualizers-demo.qvpatch", nullptr};
    // What the open instances hold at the exit is theirs to hold: under the address sanitizer
    // the hosts check for errors, not leaks.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    const std::string withoutLeakCheck =
        std::string(sanitizerOptions ? sanitizerOptions : "") + (sanitizerOptions ? ":" : "") + "detect_leaks=0";
    setenv("ASAN_OPTIONS", withoutLeakCheck.c_str(), 1);
    const long rounds = Rounds();
    int clean = 0;
    for (long round = 1; round <= rounds; ++round) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char* const*>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::ifstream text(err);
        const std::string stderrText{std::istreambuf_iterator<char>(text), {}};
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++clean;
        else if (WIFSIGNALED(status))
            ADD_FAILURE() << "round " << round << ": signal " << WTERMSIG(status) << "\n" << stderrText;
        else
            ADD_FAILURE() << "round " << round << ": exit status " << WEXITSTATUS(status) << "\n" << stderrText;
    }
    unlink(err.c_str());
    rmdir(folder);
    XCloseDisplay(keeper);
    EXPECT_EQ(clean, rounds);
}

}  // namespace
