// One failed C++ allocation anywhere in a phase of an engine library's life in a host (its load,
// an instance's making, a chunk set, the close) never ends the host: the phase's call is refused
// as the format allows, or carried out without what could not be made, and the host plays on and
// exits normally. A load always succeeds; a library whose static set-up failed there refuses its
// instances. Under the address sanitizer the host also fails a run whose refused or curtailed call
// left anything unfreed. Each allocation of a small phase is failed in turn, in a host process of its own;
// in a large phase, allocations spread evenly over it (QV_ALLOCATION_SWEEP_RUNS per phase, more in
// the sanitizer stage).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr long kDefaultRunsPerPhase = 40;
// The lines of a failed run's standard error shown with it.
constexpr size_t kErrorTailBytes = 1500;

struct HostEnd {
    bool exited = false;
    int status = -1;
    int signal = 0;
    std::string out;
    std::string err;
    long allocations = -1;
    int failed = -1, refused = -1, finite = -1;
};

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class Scratch {
public:
    Scratch() {
        char path[] = "/tmp/qv-alloc-faults-XXXXXX";
        dir_ = mkdtemp(path) ? path : "";
    }
    ~Scratch() {
        if (dir_.empty()) return;
        std::remove((dir_ + "/out").c_str());
        std::remove((dir_ + "/err").c_str());
        rmdir(dir_.c_str());
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

HostEnd RunHost(const Scratch& scratch, const char* library, const char* phase, long nth, const char* chunk) {
    const std::string n = std::to_string(nth);
    std::vector<const char*> args = {QV_ALLOCATION_FAULT_HOST, library, phase, n.c_str()};
    if (chunk) args.push_back(chunk);
    args.push_back(nullptr);
    const std::string out = scratch.Path("out"), err = scratch.Path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    HostEnd end;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char* const*>(args.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return end;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return end;
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    end.out = ReadAll(out);
    end.err = ReadAll(err);
    std::sscanf(end.out.c_str(), "allocations=%ld failed=%d refused=%d finite=%d", &end.allocations, &end.failed,
                &end.refused, &end.finite);
    return end;
}

long RunsPerPhase() {
    const char* text = std::getenv("QV_ALLOCATION_SWEEP_RUNS");
    const long runs = text ? std::strtol(text, nullptr, 10) : 0;
    return runs > 1 ? runs : kDefaultRunsPerPhase;
}

// Every allocation up to `count` when there are few enough, else `runs` spread evenly from the
// first to the last.
std::vector<long> AllocationsToFail(long count, long runs) {
    std::vector<long> chosen;
    if (count <= runs) {
        for (long n = 1; n <= count; ++n) chosen.push_back(n);
        return chosen;
    }
    for (long i = 0; i < runs; ++i) chosen.push_back(1 + i * (count - 1) / (runs - 1));
    return chosen;
}

std::string Describe(const HostEnd& end) {
    std::ostringstream text;
    if (end.exited) text << "exit status " << end.status;
    else text << "signal " << end.signal;
    text << ", stdout \"" << end.out << "\", stderr ends: "
         << (end.err.size() > kErrorTailBytes ? end.err.substr(end.err.size() - kErrorTailBytes) : end.err);
    return text.str();
}

struct PhaseCase {
    const char* name;
    const char* library;
    const char* phase;
    const char* chunk;   // set after the instance opened, or null
    // Whether some failure of the sweep must end in a refusal: the load's initialisers that
    // throw are known to lie among the allocations swept.
    bool someRefused = false;
};

const PhaseCase kPhases[] = {
    {"synth: the library's load", QV_SYNTH_LIBRARY, "load", nullptr, true},
    {"effect: the library's load", QV_EFFECT_LIBRARY, "load", nullptr, true},
    {"synth: the instance's making", QV_SYNTH_LIBRARY, "create", nullptr},
    {"synth: a chunk set", QV_SYNTH_LIBRARY, "chunk", QV_RESOURCES_DIR "/patches/visualizers-demo.qvpatch"},
    {"synth: the close", QV_SYNTH_LIBRARY, "close", QV_RESOURCES_DIR "/patches/rack-demo.qvpatch"},
    {"effect: the instance's making", QV_EFFECT_LIBRARY, "create", nullptr},
    {"effect: the close", QV_EFFECT_LIBRARY, "close", nullptr},
};

TEST(AllocationFaults, AFailedAllocationInAnyPhaseLeavesTheHostRunning) {
    Scratch scratch;
    const long runs = RunsPerPhase();
    for (const PhaseCase& c : kPhases) {
        SCOPED_TRACE(c.name);
        const HostEnd counted = RunHost(scratch, c.library, c.phase, 0, c.chunk);
        ASSERT_TRUE(counted.exited && counted.status == 0 && counted.allocations > 0) << Describe(counted);
        EXPECT_EQ(counted.finite, 1) << Describe(counted);
        bool someRefused = false;
        for (long nth : AllocationsToFail(counted.allocations, runs)) {
            const HostEnd end = RunHost(scratch, c.library, c.phase, nth, c.chunk);
            someRefused = someRefused || end.refused == 1;
            // The library's own threads allocate beside the host's call, so a phase's count varies
            // a little from run to run: a choice beyond this run's count failed nothing.
            EXPECT_TRUE(end.exited && end.status == 0 && (end.failed == 1 || end.allocations < nth))
                << "allocation " << nth << " of " << counted.allocations << ": " << Describe(end);
            EXPECT_EQ(end.finite, 1) << "allocation " << nth << ": " << Describe(end);
        }
        if (c.someRefused) {
            EXPECT_TRUE(someRefused) << "no failure swept ended in a refused instance";
        }
    }
}

}  // namespace
