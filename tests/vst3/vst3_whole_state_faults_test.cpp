// A VST3 state is taken whole or refused, whatever allocation fails inside setState: refused
// (kResultFalse), the instance plays on the patch it had and the next getState hands back the
// state the host gave (the state it had, when memory ran out before the engine took it); taken, it holds
// exactly what a load without failures gives. Each allocation of the call, or where there are more
// than QV_VST3_STATE_SWEEP_RUNS of them (60 unless set) that many spread evenly ("all": every one),
// is failed in a host process of its own (qv_vst3_whole_state_fault_host) over the installed real
// engines, one host at a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/whole_load_patches.h"
#include "support/allocation_sweep.h"
#include "support/cut_library.h"
#include "tests/vst3/vst3_test_support.h"

extern char** environ;

namespace {

using namespace vst3test;

constexpr long kDefaultRuns = 60;

struct Case {
    const char* name;
    const std::string* bundle;
    const char* before;
    const char* after;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct HostEnd {
    bool exited = false;
    int status = -1;
    std::string out, err;
    long allocations = -1;
    int failed = -1, accepted = -1, sound = -1;
    unsigned long long before = 0, after = 0;
};

void WriteAll(const std::string& path, const char* text) { std::ofstream(path, std::ios::binary) << text; }

// One host at a time: the bundles' private engine copies live in the test's one $TMPDIR.
HostEnd RunHost(const std::string& folder, const Case& c, long nth) {
    const std::string n = std::to_string(nth), before = folder + "/before", after = folder + "/after",
                      out = folder + "/out", err = folder + "/err";
    const char* args[] = {QV_VST3_WHOLE_STATE_FAULT_HOST, c.bundle->c_str(), n.c_str(), before.c_str(), after.c_str(),
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    HostEnd end;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid) return end;
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.out = testsupport::FileBytes(out);
    end.err = testsupport::FileBytes(err);
    std::sscanf(end.out.c_str(), "allocations=%ld failed=%d accepted=%d before=%llx after=%llx sound=%d",
                &end.allocations, &end.failed, &end.accepted, &end.before, &end.after, &end.sound);
    return end;
}

std::string Describe(const HostEnd& end) {
    return "exit " + std::to_string(end.status) + ", stdout \"" + end.out + "\", stderr ends: " +
           (end.err.size() > 1500 ? end.err.substr(end.err.size() - 1500) : end.err);
}

// The host's hash of a state.
unsigned long long Fnv1a(const std::string& bytes) {
    unsigned long long h = 14695981039346656037ull;
    for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

class Vst3WholeStateFaults : public ::testing::TestWithParam<Case> {};

TEST_P(Vst3WholeStateFaults, EachFailedAllocationInSetStateLeavesTheStateWholeOrAsItWas) {
    const Case& c = GetParam();
    ScopedProgramFiles programs(kSynthEngine, kEffectEngine, true);
    const std::string folder = programs.Root();
    WriteAll(folder + "/before", c.before);
    WriteAll(folder + "/after", c.after);
    const HostEnd clean = RunHost(folder, c, 0);
    ASSERT_TRUE(clean.exited && clean.status == 0 && clean.allocations > 0) << Describe(clean);
    ASSERT_EQ(clean.accepted, 1) << Describe(clean);
    ASSERT_EQ(clean.sound, 1) << Describe(clean);
    ASSERT_NE(clean.before, clean.after);

    const unsigned long long given = Fnv1a(c.after);
    int refused = 0, keptGiven = 0;
    for (long nth : testsupport::AllocationsToFail(clean.allocations, testsupport::SweepRuns("QV_VST3_STATE_SWEEP_RUNS", kDefaultRuns))) {
        const HostEnd end = RunHost(folder, c, nth);
        const std::string where = "allocation " + std::to_string(nth) + " of " + std::to_string(clean.allocations);
        ASSERT_TRUE(end.exited && end.status == 0) << where << ": " << Describe(end);
        EXPECT_EQ(end.sound, 1) << where << ": the instance fell silent; " << Describe(end);
        EXPECT_EQ(end.before, clean.before) << where << ": " << Describe(end);
        if (end.accepted == 1) {
            EXPECT_EQ(end.after, clean.after) << where << ": kResultOk, but not whole; " << Describe(end);
        } else {
            // Refused, the state is kept: the next getState gives back what the host gave. Only a
            // failure before the engine took the bytes leaves the state the instance had.
            ++refused;
            keptGiven += end.after == given;
            if (end.err.find("callbacks.restoreState") != std::string::npos)
                EXPECT_EQ(end.after, given) << where << ": refused, but the state was not kept; " << Describe(end);
            else
                EXPECT_TRUE(end.after == given || end.after == clean.before) << where << ": " << Describe(end);
        }
    }
    EXPECT_GT(refused, 0) << "no failure swept ended in a refusal";
    EXPECT_GT(keptGiven, 0) << "no refusal kept the state the host gave";
}

INSTANTIATE_TEST_SUITE_P(
    EachBundle, Vst3WholeStateFaults,
    ::testing::Values(Case{"Synth", &kSynthBundle, wholeload::kMonophonicSynthPatch, wholeload::kPolyphonicSynthPatch},
                      Case{"Effect", &kEffectBundle, wholeload::kWiredEffectPatchWithFrame, wholeload::kEffectPatchWithModules}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
