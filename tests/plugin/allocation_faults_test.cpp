// One failed C++ allocation anywhere in a phase of an engine library's life in a host (its load,
// an instance's making, a chunk set, the close) never ends the host: the phase's call is refused
// as the format allows, or carried out without what could not be made, and the host plays on and
// exits normally. A load always succeeds; a library whose static set-up failed there refuses its
// instances. Under the address sanitizer the host also fails a run whose refused or curtailed call
// left anything unfreed. Each allocation of a small phase is failed in turn, in a host process of its own;
// in a large phase, allocations spread evenly over it (QV_ALLOCATION_SWEEP_RUNS per phase, more in
// the sanitizer stage). Hosts run a few at a time, one per core, and each phase is a test of its own
// so that a slow machine's time limit applies to one phase's sweep.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr long kDefaultRunsPerPhase = 40;
// The lines of a failed run's standard error shown with it.
constexpr size_t kErrorTailBytes = 1500;
// Hosts at once, whatever the machine: each starts threads of its own, and the sanitizer's hosts
// are large.
constexpr unsigned kMostHostsAtOnce = 4;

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
    explicit Scratch(unsigned slots) : slots_(slots) {
        char path[] = "/tmp/qv-alloc-faults-XXXXXX";
        dir_ = mkdtemp(path) ? path : "";
    }
    ~Scratch() {
        if (dir_.empty()) return;
        for (unsigned slot = 0; slot < slots_; ++slot) {
            std::remove(Path("out", slot).c_str());
            std::remove(Path("err", slot).c_str());
        }
        rmdir(dir_.c_str());
    }
    std::string Path(const char* name, unsigned slot) const { return dir_ + "/" + name + "-" + std::to_string(slot); }

private:
    unsigned slots_;
    std::string dir_;
};

struct PhaseCase {
    const char* name;
    const char* library;
    const char* phase;
    const char* chunk;   // set after the instance opened, or null
    // Whether some failure of the sweep must end in a refusal: the load's initialisers that
    // throw are known to lie among the allocations swept.
    bool someRefused = false;
};

// The phase's name in test listings, instead of the bytes of the case.
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

// A host started on one phase with its `nth` allocation to fail (0: none, only counted), its
// output going to the scratch files of `slot`; -1 when it could not be started.
pid_t StartHost(const Scratch& scratch, unsigned slot, const PhaseCase& c, long nth) {
    const std::string n = std::to_string(nth);
    std::vector<const char*> args = {QV_ALLOCATION_FAULT_HOST, c.library, c.phase, n.c_str()};
    if (c.chunk) args.push_back(c.chunk);
    args.push_back(nullptr);
    const std::string out = scratch.Path("out", slot), err = scratch.Path("err", slot);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char* const*>(args.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// How the host started in `slot` ended.
HostEnd FinishHost(const Scratch& scratch, unsigned slot, pid_t pid) {
    HostEnd end;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return end;
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    end.out = ReadAll(scratch.Path("out", slot));
    end.err = ReadAll(scratch.Path("err", slot));
    std::sscanf(end.out.c_str(), "allocations=%ld failed=%d refused=%d finite=%d", &end.allocations, &end.failed,
                &end.refused, &end.finite);
    return end;
}

unsigned HostsAtOnce() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMostHostsAtOnce);
}

// The hosts of `nths`, `slots` at a time; their ends in the same order.
std::vector<HostEnd> RunHosts(const Scratch& scratch, unsigned slots, const PhaseCase& c, const std::vector<long>& nths) {
    std::vector<HostEnd> ends;
    ends.reserve(nths.size());
    for (size_t first = 0; first < nths.size(); first += slots) {
        const size_t count = std::min<size_t>(slots, nths.size() - first);
        std::vector<pid_t> pids;
        for (unsigned slot = 0; slot < count; ++slot) pids.push_back(StartHost(scratch, slot, c, nths[first + slot]));
        for (unsigned slot = 0; slot < count; ++slot) ends.push_back(FinishHost(scratch, slot, pids[slot]));
    }
    return ends;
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

class AllocationFaults : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(AllocationFaults, AFailedAllocationInThePhaseLeavesTheHostRunning) {
    const PhaseCase& c = GetParam();
    const unsigned slots = HostsAtOnce();
    Scratch scratch(slots);
    const HostEnd counted = RunHosts(scratch, 1, c, {0}).front();
    ASSERT_TRUE(counted.exited && counted.status == 0 && counted.allocations > 0) << Describe(counted);
    EXPECT_EQ(counted.finite, 1) << Describe(counted);
    const std::vector<long> nths = AllocationsToFail(counted.allocations, RunsPerPhase());
    const std::vector<HostEnd> ends = RunHosts(scratch, slots, c, nths);
    bool someRefused = false;
    for (size_t i = 0; i < nths.size(); ++i) {
        const long nth = nths[i];
        const HostEnd& end = ends[i];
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

INSTANTIATE_TEST_SUITE_P(
    EachPhase, AllocationFaults,
    ::testing::Values(PhaseCase{"SynthLoad", QV_SYNTH_LIBRARY, "load", nullptr, true},
                      PhaseCase{"EffectLoad", QV_EFFECT_LIBRARY, "load", nullptr, true},
                      PhaseCase{"SynthInstanceMaking", QV_SYNTH_LIBRARY, "create", nullptr},
                      PhaseCase{"SynthChunkSet", QV_SYNTH_LIBRARY, "chunk",
                                QV_RESOURCES_DIR "/patches/visualizers-demo.qvpatch"},
                      PhaseCase{"SynthClose", QV_SYNTH_LIBRARY, "close", QV_RESOURCES_DIR "/patches/rack-demo.qvpatch"},
                      PhaseCase{"EffectInstanceMaking", QV_EFFECT_LIBRARY, "create", nullptr},
                      PhaseCase{"EffectClose", QV_EFFECT_LIBRARY, "close", nullptr}),
    [](const ::testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

}  // namespace
