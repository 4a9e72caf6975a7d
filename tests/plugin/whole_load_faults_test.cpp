// A failed allocation inside a host call leaves the instance whole. A chunk is loaded whole or
// refused: refused, the instance plays on the patch it had, and its next save hands the host back
// the chunk it gave (the patch it had, when memory ran out before the chunk could be taken); taken,
// it holds exactly what a load without failures gives. A resume that fails leaves nothing held:
// the next resume plays, and a chunk set then is taken. Each allocation of the call is failed in
// turn in a host process of its own (qv_whole_load_fault_host), or, where the call makes more
// than QV_WHOLE_LOAD_SWEEP_RUNS of them, that many spread evenly over it ("all" fails every one).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/whole_load_patches.h"
#include "support/allocation_sweep.h"
#include "support/cut_library.h"

extern char** environ;

namespace {

using namespace wholeload;

constexpr long kDefaultRuns = 150;
constexpr unsigned kMostHostsAtOnce = 4;
constexpr size_t kErrorTailBytes = 1500;

struct HostEnd {
    bool exited = false;
    int status = -1;
    int signal = 0;
    std::string out, err;
    long allocations = -1;
    int failed = -1, accepted = -1, sound = -1, finite = -1, refusedResume = -1;
    unsigned long long before = 0, after = 0;
};

// The hosts' output files and the patches they load.
class Scratch {
public:
    Scratch() {
        char path[] = "/tmp/qv-whole-load-XXXXXX";
        dir_ = mkdtemp(path) ? path : "";
    }
    ~Scratch() {
        for (const std::string& f : files_) std::remove(f.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    std::string Path(const std::string& name) {
        const std::string p = dir_ + "/" + name;
        if (std::find(files_.begin(), files_.end(), p) == files_.end()) files_.push_back(p);
        return p;
    }
    std::string Write(const std::string& name, const char* text) {
        const std::string p = Path(name);
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

struct Case {
    const char* name;
    const char* library;
    const char* phase;   // chunk | resume
    bool effect;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Patches {
    std::string before, after;
};

pid_t StartHost(Scratch& scratch, unsigned slot, const Case& c, const Patches& patches, long nth) {
    const std::string n = std::to_string(nth);
    const char* args[] = {QV_WHOLE_LOAD_FAULT_HOST, c.library, c.phase, n.c_str(), patches.before.c_str(),
                          patches.after.c_str(), nullptr};
    const std::string out = scratch.Path("out-" + std::to_string(slot)), err = scratch.Path("err-" + std::to_string(slot));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

HostEnd FinishHost(Scratch& scratch, unsigned slot, pid_t pid) {
    HostEnd end;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return end;
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    end.out = testsupport::FileBytes(scratch.Path("out-" + std::to_string(slot)));
    end.err = testsupport::FileBytes(scratch.Path("err-" + std::to_string(slot)));
    std::sscanf(end.out.c_str(),
                "allocations=%ld failed=%d accepted=%d before=%llx after=%llx sound=%d finite=%d refusedResume=%d",
                &end.allocations, &end.failed, &end.accepted, &end.before, &end.after, &end.sound, &end.finite,
                &end.refusedResume);
    return end;
}

std::vector<HostEnd> RunHosts(Scratch& scratch, const Case& c, const Patches& patches, const std::vector<long>& nths) {
    const unsigned slots = std::clamp(std::thread::hardware_concurrency(), 1u, kMostHostsAtOnce);
    std::vector<HostEnd> ends;
    for (size_t first = 0; first < nths.size(); first += slots) {
        const size_t count = std::min<size_t>(slots, nths.size() - first);
        std::vector<pid_t> pids;
        for (unsigned slot = 0; slot < count; ++slot) pids.push_back(StartHost(scratch, slot, c, patches, nths[first + slot]));
        for (unsigned slot = 0; slot < count; ++slot) ends.push_back(FinishHost(scratch, slot, pids[slot]));
    }
    return ends;
}

std::string Describe(const HostEnd& end) {
    std::ostringstream text;
    if (end.exited) text << "exit status " << end.status;
    else text << "signal " << end.signal;
    text << ", stdout \"" << end.out << "\", stderr ends: "
         << (end.err.size() > kErrorTailBytes ? end.err.substr(end.err.size() - kErrorTailBytes) : end.err);
    return text.str();
}

// The hash the host prints of a chunk (FNV-1a).
unsigned long long Fnv1a(const std::string& bytes) {
    unsigned long long h = 14695981039346656037ull;
    for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

class WholeLoadFaults : public ::testing::TestWithParam<Case> {};

TEST_P(WholeLoadFaults, EachFailedAllocationLeavesTheInstanceWholeAndPlaying) {
    const Case& c = GetParam();
    Scratch scratch;
    Patches patches;
    if (c.effect) {
        patches.before = scratch.Write("before.qvpatch", kWiredEffectPatchWithFrame);
        patches.after = scratch.Write("after.qvpatch", kEffectPatchWithModules);
    } else {
        patches.before = scratch.Write("before.qvpatch", kMonophonicSynthPatch);
        patches.after = scratch.Write("after.qvpatch", kPolyphonicSynthPatch);
    }
    const unsigned long long given = Fnv1a(c.effect ? kEffectPatchWithModules : kPolyphonicSynthPatch);
    // Without failures: the chunk the new patch gives, and how many allocations the call makes.
    const HostEnd clean = RunHosts(scratch, c, patches, {0}).front();
    ASSERT_TRUE(clean.exited && clean.status == 0 && clean.allocations > 0) << Describe(clean);
    ASSERT_EQ(clean.accepted, 1) << Describe(clean);
    ASSERT_EQ(clean.sound, 1) << Describe(clean);
    ASSERT_NE(clean.before, clean.after) << "the two patches must save differently";

    const std::vector<long> nths = testsupport::AllocationsToFail(clean.allocations, testsupport::SweepRuns("QV_WHOLE_LOAD_SWEEP_RUNS", kDefaultRuns));
    const std::vector<HostEnd> ends = RunHosts(scratch, c, patches, nths);
    int refused = 0, refusedResumes = 0, keptGiven = 0;
    for (size_t i = 0; i < nths.size(); ++i) {
        const HostEnd& end = ends[i];
        const std::string where = "allocation " + std::to_string(nths[i]) + " of " + std::to_string(clean.allocations);
        ASSERT_TRUE(end.exited && end.status == 0) << where << ": " << Describe(end);
        EXPECT_EQ(end.finite, 1) << where << ": " << Describe(end);
        EXPECT_EQ(end.sound, 1) << where << ": the instance fell silent; " << Describe(end);
        EXPECT_EQ(end.before, clean.before) << where << ": " << Describe(end);
        if (std::strcmp(c.phase, "resume") == 0) {
            // Whatever the failed resume did, the next one gives the engine back to the scripts.
            EXPECT_EQ(end.accepted, 1) << where << ": " << Describe(end);
            EXPECT_EQ(end.err.find("not handed over"), std::string::npos) << where << ": " << Describe(end);
            refusedResumes += end.refusedResume == 1;
        }
        if (end.accepted == 1) {
            EXPECT_EQ(end.after, clean.after) << where << ": taken, but not whole; " << Describe(end);
        } else if (std::strcmp(c.phase, "chunk") == 0) {
            // Refused, the state is kept: the host's next save gets back the bytes it gave. Only a
            // failure before the instance took them (memory ran out for their copy) leaves the
            // patch's own state; the scripts' refusal never does.
            ++refused;
            keptGiven += end.after == given;
            if (end.err.find("callbacks.restoreState") != std::string::npos)
                EXPECT_EQ(end.after, given) << where << ": refused, but the state was not kept; " << Describe(end);
            else
                EXPECT_TRUE(end.after == given || end.after == clean.before) << where << ": " << Describe(end);
        } else {
            ++refused;
            EXPECT_EQ(end.after, clean.before) << where << ": refused, but the patch changed; " << Describe(end);
        }
    }
    if (std::strcmp(c.phase, "chunk") == 0) {
        EXPECT_GT(refused, 0) << "no failure swept ended in a refusal";
        EXPECT_GT(keptGiven, 0) << "no refusal kept the state the host gave";
    } else {
        EXPECT_GT(refusedResumes, 0) << "no failure swept made the engine say its resume failed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, WholeLoadFaults,
    ::testing::Values(Case{"SynthChunk", QV_SYNTH_LIBRARY, "chunk", false},
                      Case{"EffectChunk", QV_EFFECT_LIBRARY, "chunk", true},
                      Case{"SynthResume", QV_SYNTH_LIBRARY, "resume", false},
                      Case{"EffectResume", QV_EFFECT_LIBRARY, "resume", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
