// One failed allocation anywhere in a phase of an engine library's life in a host (its load, an
// instance's making, a chunk set, its editor's opening, idle time and closing, the close) never
// ends the host: the phase's call is refused as the format allows, or carried out whole, and the
// host plays on and exits normally. The allocation is a C++ one, or one of the whole C family
// (malloc, calloc, realloc, ...) on any thread, but for the X client library's and the dynamic
// loader's own, which end or stop the process whatever a plug-in does (allocation_fault_host.cpp). A load that the C library's loader refuses and a
// library whose static set-up failed and refuses its instances are refusals. An instance that was
// made and given a patch plays it. After a failure in the library's load or in its first entry
// (the proxy's loads the engine) a second instance, with the memory back, must be made, take a
// patch and play it: a set-up cut short is taken up again, never left half done. A close meets
// two failures in a row (the reserve spent, and the try after it failing too) and still leaves the
// host running, also once an editor was opened and closed. Under the address sanitizer the host also fails a run whose
// refused or curtailed call left anything unfreed. Each allocation of a small phase is failed in
// turn, in a host process of its own; in a large phase, allocations spread evenly over it
// (QV_ALLOCATION_SWEEP_RUNS per phase, more in the sanitizer stage for the C++ phases; the C
// family's and the proxy's at most the plain run's, the editor's phases, whose hosts are slow, a
// fifth of that). Hosts run a few at a time, one per core, and each phase is a
// test of its own so that a slow machine's time limit applies to one phase's sweep.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/wired_effect_patch.h"
#include "support/allocation_sweep.h"
#include "support/cut_library.h"

extern char** environ;

namespace fs = std::filesystem;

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
    int failed = -1, refused = -1, finite = -1, sound = -1;
    int second = -1;   // the second instance's end, when there was one
    long spared = -1;  // the X client library's and the loader's own C allocations in the phase
    long onHostThread = -1;   // of allocations, those made on the host's thread, inside its calls
    long handed = -2;         // of allocations, those of the work a close hands the editor's thread
};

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

enum class Kinds { kOperatorNew, kCFamilyToo };

struct PhaseCase {
    const char* name;
    const char* library;
    const char* phase;
    const char* chunk;   // set after the instance opened, or null
    Kinds kinds = Kinds::kOperatorNew;
    // Whether the instance, when made, must sound at its close (the chunk is a patch that plays).
    bool sounds = false;
    // The editor's phases: a host opens a window on the X server, and runs are fewer.
    bool editor = false;
    // The library is the VST2 proxy, which finds the installed effect engine through the registry.
    bool proxy = false;
    // The library is a VST3 bundle's, which finds the installed engine under $PROGRAMFILES; the
    // phases are those of the VST3 host (tests/vst3/vst3_allocation_fault_host.cpp).
    bool vst3 = false;
    // Allocations failed in a row from the chosen one: 2 spends the library's reserve and fails
    // the try after it too.
    long failRun = 1;
    // A second instance follows, once the memory is back, and must take a patch and play it: a
    // failure in the library's set-up or in its first entry spoils no later instance.
    bool second = false;
};

// The rows' variants, each a copy of a row with one thing more.
PhaseCase WithSecondInstance(PhaseCase c) {
    c.second = true;
    return c;
}

PhaseCase FailingTwiceInARow(PhaseCase c) {
    c.failRun = 2;
    return c;
}

// An install of the engines for the proxy and the VST3 bundles, under a scratch root that the
// hosts' environment names: the engine files, their data folders and the support files in the
// install folder, the registry value that names it, and a temporary folder for the private copies.
class ProxyInstall {
public:
    ProxyInstall() {
        char pattern[] = "/tmp/qv-alloc-proxy-XXXXXX";
        root_ = mkdtemp(pattern) ? pattern : "";
        if (root_.empty()) return;
        const fs::path product = fs::path(root_) / "Program Files/Velkor Audio Works/Quorvelander DT-5";
        const fs::path engine(QV_EFFECT_LIBRARY);
        fs::create_directories(product / "bin64");
        fs::create_directories(fs::path(root_) / "tmp");
        for (const fs::path& built : {fs::path(QV_SYNTH_LIBRARY), engine}) {
            const std::string installed = "Quorvelander DT-5 " + std::string(built == engine ? "Effect" : "Synth") + " Shared";
            fs::create_symlink(built, product / "bin64" / (installed + ".bin"));
            fs::create_directory_symlink(built.parent_path() / (built.stem().string() + " Data"),
                                         product / "bin64" / (installed + " Data"));
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(engine.parent_path() / (engine.stem().string() + " Data")))
            fs::create_symlink(entry.path(), product / entry.path().filename());
        std::ofstream(root_ + "/registry") << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor Audio Works\\Quorvelander DT-5]\n"
                                           << "VST64Folder=" << (product / "bin64").string() << "\n";
    }
    ~ProxyInstall() {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    // The hosts' environment settings that name it.
    std::vector<std::string> Settings() const {
        return {"PROGRAMFILES=" + root_ + "/Program Files", "TMPDIR=" + root_ + "/tmp", "KIV_REGISTRY_FILE=" + root_ + "/registry"};
    }

private:
    std::string root_;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr long kWiderPhaseRuns = 16;
#else
constexpr long kWiderPhaseRuns = kDefaultRunsPerPhase;
#endif

// Of the runs per phase, what the editor's phases take.
constexpr long kEditorRunsDivisor = 5;
constexpr long kLeastEditorRuns = 8;

// The phase's name in test listings, instead of the bytes of the case.
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

// A host started on one phase with its `nth` allocation to fail (0: none, only counted), its
// output going to the scratch files of `slot`; -1 when it could not be started.
pid_t StartHost(const Scratch& scratch, unsigned slot, const PhaseCase& c, long nth,
                const std::vector<std::string>& extra) {
    const std::string n = std::to_string(nth);
    std::vector<const char*> args = {c.vst3 ? QV_VST3_ALLOCATION_FAULT_HOST : QV_ALLOCATION_FAULT_HOST, c.library,
                                     c.phase, n.c_str()};
    if (c.chunk) args.push_back(c.chunk);
    args.push_back(nullptr);
    const std::string out = scratch.Path("out", slot), err = scratch.Path("err", slot);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> settings = extra;
    if (c.kinds == Kinds::kCFamilyToo) settings.push_back("QV_FAIL_C_ALLOCATIONS=1");
    if (c.failRun > 1) settings.push_back("QV_FAIL_RUN=" + std::to_string(c.failRun));
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (std::string& setting : settings) env.push_back(setting.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char* const*>(args.data()), env.data());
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
    end.out = testsupport::FileBytes(scratch.Path("out", slot));
    end.err = testsupport::FileBytes(scratch.Path("err", slot));
    std::sscanf(end.out.c_str(), "allocations=%ld failed=%d refused=%d finite=%d sound=%d second=%d", &end.allocations,
                &end.failed, &end.refused, &end.finite, &end.sound, &end.second);
    if (const size_t at = end.out.find(" spared="); at != std::string::npos)
        end.spared = std::strtol(end.out.c_str() + at + std::strlen(" spared="), nullptr, 10);
    if (const size_t at = end.out.find(" host="); at != std::string::npos)
        end.onHostThread = std::strtol(end.out.c_str() + at + std::strlen(" host="), nullptr, 10);
    if (const size_t at = end.out.find(" handed="); at != std::string::npos)
        end.handed = std::strtol(end.out.c_str() + at + std::strlen(" handed="), nullptr, 10);
    return end;
}

unsigned HostsAtOnce() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMostHostsAtOnce);
}

// The hosts of `nths`, `slots` at a time; their ends in the same order.
std::vector<HostEnd> RunHosts(const Scratch& scratch, unsigned slots, const PhaseCase& c, const std::vector<long>& nths,
                              const std::vector<std::string>& settings) {
    std::vector<HostEnd> ends;
    ends.reserve(nths.size());
    for (size_t first = 0; first < nths.size(); first += slots) {
        const size_t count = std::min<size_t>(slots, nths.size() - first);
        std::vector<pid_t> pids;
        for (unsigned slot = 0; slot < count; ++slot) pids.push_back(StartHost(scratch, slot, c, nths[first + slot], settings));
        for (unsigned slot = 0; slot < count; ++slot) ends.push_back(FinishHost(scratch, slot, pids[slot]));
    }
    return ends;
}

long RunsPerPhase(const PhaseCase& c) {
    long runs = testsupport::SweepRuns("QV_ALLOCATION_SWEEP_RUNS", kDefaultRunsPerPhase);
    if (runs == 0) runs = kDefaultRunsPerPhase;   // every allocation of every phase is too many hosts
    // The C family's, the proxy's and the VST3 phases keep to the plain run's spread, and to less
    // under the sanitizer, whose hosts are slower and whose stage has no time for more of them.
    if (c.kinds == Kinds::kCFamilyToo || c.proxy || c.vst3) runs = std::min(runs, kWiderPhaseRuns);
    return c.editor ? std::max(kLeastEditorRuns, runs / kEditorRunsDivisor) : runs;
}

std::string Describe(const HostEnd& end) {
    std::ostringstream text;
    if (end.exited) text << "exit status " << end.status;
    else text << "signal " << end.signal;
    text << ", stdout \"" << end.out << "\", stderr ends: "
         << (end.err.size() > kErrorTailBytes ? end.err.substr(end.err.size() - kErrorTailBytes) : end.err);
    return text.str();
}

// A patch that sounds with the host's note.
constexpr const char* kPlaying = QV_RESOURCES_DIR "/patches/rack-demo.qvpatch";

// The patch a second instance of the library plays: the synth's sounding one, or for the effect
// a file with a patch that passes the host's tone.
class SecondInstancePatch {
public:
    explicit SecondInstancePatch(const PhaseCase& c) {
        if (!c.second) return;
        if (std::string(c.library) == QV_SYNTH_LIBRARY) {
            setting_ = std::string("QV_SECOND_INSTANCE_CHUNK=") + kPlaying;
            return;
        }
        char pattern[] = "/tmp/qv-alloc-second-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) return;
        close(fd);
        path_ = pattern;
        std::ofstream(path_) << plugintest::kWiredEffectPatch;
        setting_ = "QV_SECOND_INSTANCE_CHUNK=" + path_;
    }
    ~SecondInstancePatch() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    SecondInstancePatch(const SecondInstancePatch&) = delete;
    SecondInstancePatch& operator=(const SecondInstancePatch&) = delete;
    // The hosts' setting that names it; empty for a row without a second instance.
    const std::string& Setting() const { return setting_; }

private:
    std::string path_;
    std::string setting_;
};

class AllocationFaults : public ::testing::TestWithParam<PhaseCase> {};

// A connection held to the display for the whole sweep: a server whose last client goes resets
// itself, and a host that connects meanwhile is refused (the hosts come and go one after another).
class DisplayKeptUp {
public:
    DisplayKeptUp() : display_(std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr) {}
    ~DisplayKeptUp() {
        if (display_) XCloseDisplay(display_);
    }
    DisplayKeptUp(const DisplayKeptUp&) = delete;
    DisplayKeptUp& operator=(const DisplayKeptUp&) = delete;

private:
    Display* display_;
};

TEST_P(AllocationFaults, AFailedAllocationInThePhaseLeavesTheHostRunning) {
    const PhaseCase& c = GetParam();
    const DisplayKeptUp keptUp;
    const unsigned slots = HostsAtOnce();
    Scratch scratch(slots);
    std::optional<ProxyInstall> install;
    std::vector<std::string> settings;
    if (c.proxy || c.vst3) settings = install.emplace().Settings();
    const SecondInstancePatch secondPatch(c);
    if (c.second) {
        ASSERT_FALSE(secondPatch.Setting().empty());
        settings.push_back(secondPatch.Setting());
    }
    const HostEnd counted = RunHosts(scratch, 1, c, {0}, settings).front();
    // A close allocates nothing (CloseAllocations below), also after an editor and as a VST3
    // component terminates (the engine's close): its rows fail whatever it may come to allocate
    // again; every other phase has allocations to fail.
    const std::string phase = c.phase;
    const bool close = phase == "close" || phase == "close-after-editor" || phase == "terminate";
    ASSERT_TRUE(counted.exited && counted.status == 0 && (counted.allocations > 0 || close)) << Describe(counted);
    EXPECT_EQ(counted.finite, 1) << Describe(counted);
    if (c.sounds) {
        EXPECT_EQ(counted.sound, 1) << Describe(counted);
    }
    if (c.second) {
        EXPECT_EQ(counted.second, 1) << Describe(counted);
    }
    const std::vector<long> nths = testsupport::AllocationsToFail(counted.allocations, RunsPerPhase(c));
    const std::vector<HostEnd> ends = RunHosts(scratch, slots, c, nths, settings);
    for (size_t i = 0; i < nths.size(); ++i) {
        const long nth = nths[i];
        const HostEnd& end = ends[i];
        // The library's own threads allocate beside the host's call, so a phase's count varies
        // from run to run: a choice beyond this run's count failed nothing.
        EXPECT_TRUE(end.exited && end.status == 0 && (end.failed == 1 || end.allocations < nth))
            << "allocation " << nth << " of " << counted.allocations << ": " << Describe(end);
        EXPECT_EQ(end.finite, 1) << "allocation " << nth << ": " << Describe(end);
        // An instance that was made works whole: never one left silent with its scripts missing.
        // A refused editor leaves the patch playing; a refused instance or patch has none.
        const bool patchPlays = end.refused != 1 || std::string(c.phase) == "editor-open";
        if (c.sounds && patchPlays) {
            EXPECT_EQ(end.sound, 1) << "allocation " << nth << ": " << Describe(end);
        }
        if (c.second) {
            EXPECT_EQ(end.second, 1) << "allocation " << nth << ", the second instance: " << Describe(end);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachPhase, AllocationFaults,
    ::testing::Values(WithSecondInstance(PhaseCase{"SynthLoad", QV_SYNTH_LIBRARY, "load", kPlaying}),
                      WithSecondInstance(PhaseCase{"EffectLoad", QV_EFFECT_LIBRARY, "load", nullptr}),
                      WithSecondInstance(PhaseCase{"SynthInstanceMaking", QV_SYNTH_LIBRARY, "create", kPlaying}),
                      PhaseCase{"SynthChunkSet", QV_SYNTH_LIBRARY, "chunk",
                                QV_RESOURCES_DIR "/patches/visualizers-demo.qvpatch"},
                      FailingTwiceInARow(PhaseCase{"SynthClose", QV_SYNTH_LIBRARY, "close", kPlaying}),
                      WithSecondInstance(PhaseCase{"EffectInstanceMaking", QV_EFFECT_LIBRARY, "create", nullptr}),
                      FailingTwiceInARow(PhaseCase{"EffectClose", QV_EFFECT_LIBRARY, "close", nullptr}),
                      WithSecondInstance(PhaseCase{"SynthLoadCFamily", QV_SYNTH_LIBRARY, "load", kPlaying, Kinds::kCFamilyToo, true}),
                      WithSecondInstance(PhaseCase{"EffectLoadCFamily", QV_EFFECT_LIBRARY, "load", nullptr, Kinds::kCFamilyToo}),
                      WithSecondInstance(PhaseCase{"SynthInstanceMakingCFamily", QV_SYNTH_LIBRARY, "create", kPlaying,
                                                   Kinds::kCFamilyToo, true}),
                      WithSecondInstance(PhaseCase{"EffectInstanceMakingCFamily", QV_EFFECT_LIBRARY, "create", nullptr, Kinds::kCFamilyToo}),
                      PhaseCase{"SynthChunkSetCFamily", QV_SYNTH_LIBRARY, "chunk", kPlaying, Kinds::kCFamilyToo},
                      FailingTwiceInARow(PhaseCase{"SynthCloseCFamily", QV_SYNTH_LIBRARY, "close", kPlaying, Kinds::kCFamilyToo, true}),
                      FailingTwiceInARow(PhaseCase{"EffectCloseCFamily", QV_EFFECT_LIBRARY, "close", nullptr, Kinds::kCFamilyToo}),
                      PhaseCase{"SynthEditorOpen", QV_SYNTH_LIBRARY, "editor-open", kPlaying, Kinds::kCFamilyToo,
                                true, true},
                      PhaseCase{"SynthEditorIdle", QV_SYNTH_LIBRARY, "editor-idle", kPlaying, Kinds::kCFamilyToo,
                                true, true},
                      PhaseCase{"SynthEditorClose", QV_SYNTH_LIBRARY, "editor-close", kPlaying, Kinds::kCFamilyToo,
                                true, true},
                      PhaseCase{"EffectEditorOpen", QV_EFFECT_LIBRARY, "editor-open", nullptr, Kinds::kCFamilyToo,
                                false, true},
                      PhaseCase{"EffectEditorIdle", QV_EFFECT_LIBRARY, "editor-idle", nullptr, Kinds::kCFamilyToo,
                                false, true},
                      PhaseCase{"EffectEditorClose", QV_EFFECT_LIBRARY, "editor-close", nullptr, Kinds::kCFamilyToo,
                                false, true},
                      WithSecondInstance(PhaseCase{"ProxyInstanceMaking", QV_VST2_PROXY_LIBRARY, "create", nullptr,
                                                   Kinds::kOperatorNew, false, false, true}),
                      WithSecondInstance(PhaseCase{"ProxyInstanceMakingCFamily", QV_VST2_PROXY_LIBRARY, "create", nullptr,
                                                   Kinds::kCFamilyToo, false, false, true}),
                      FailingTwiceInARow(PhaseCase{"ProxyClose", QV_VST2_PROXY_LIBRARY, "close", nullptr, Kinds::kOperatorNew,
                                                   false, false, true}),
                      FailingTwiceInARow(PhaseCase{"ProxyCloseCFamily", QV_VST2_PROXY_LIBRARY, "close", nullptr,
                                                   Kinds::kCFamilyToo, false, false, true}),
                      FailingTwiceInARow(PhaseCase{"SynthCloseAfterEditorCFamily", QV_SYNTH_LIBRARY, "close-after-editor",
                                                   kPlaying, Kinds::kCFamilyToo, true, true}),
                      FailingTwiceInARow(PhaseCase{"EffectCloseAfterEditorCFamily", QV_EFFECT_LIBRARY, "close-after-editor",
                                                   nullptr, Kinds::kCFamilyToo, false, true}),
                      FailingTwiceInARow(PhaseCase{"ProxyCloseAfterEditorCFamily", QV_VST2_PROXY_LIBRARY,
                                                   "close-after-editor", nullptr, Kinds::kCFamilyToo, false, true, true}),
                      PhaseCase{"Vst3SynthViewOpen", QV_VST3_SYNTH_BUNDLE, "view-open", nullptr, Kinds::kCFamilyToo, false, true, false,
                                true},
                      PhaseCase{"Vst3SynthViewIdle", QV_VST3_SYNTH_BUNDLE, "view-idle", nullptr, Kinds::kCFamilyToo, false, true, false,
                                true},
                      PhaseCase{"Vst3SynthViewClose", QV_VST3_SYNTH_BUNDLE, "view-close", nullptr, Kinds::kCFamilyToo, false, true, false,
                                true},
                      PhaseCase{"Vst3SynthTerminate", QV_VST3_SYNTH_BUNDLE, "terminate", nullptr, Kinds::kCFamilyToo, false, false, false,
                                true},
                      PhaseCase{"Vst3SynthModuleExit", QV_VST3_SYNTH_BUNDLE, "exit", nullptr, Kinds::kCFamilyToo, false, false, false,
                                true},
                      PhaseCase{"Vst3EffectViewOpen", QV_VST3_EFFECT_BUNDLE, "view-open", nullptr, Kinds::kCFamilyToo, false, true, false,
                                true},
                      PhaseCase{"Vst3EffectViewIdle", QV_VST3_EFFECT_BUNDLE, "view-idle", nullptr, Kinds::kCFamilyToo, false, true, false,
                                true},
                      PhaseCase{"Vst3EffectViewClose", QV_VST3_EFFECT_BUNDLE, "view-close", nullptr, Kinds::kCFamilyToo, false, true, false,
                                true},
                      PhaseCase{"Vst3EffectTerminate", QV_VST3_EFFECT_BUNDLE, "terminate", nullptr, Kinds::kCFamilyToo, false, false, false,
                                true},
                      PhaseCase{"Vst3EffectModuleExit", QV_VST3_EFFECT_BUNDLE, "exit", nullptr, Kinds::kCFamilyToo, false, false, false,
                                true}),
    [](const ::testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

// An instance's close (its suspend and effClose, from the first call to the last return) takes
// nothing from the heap: neither on the host's thread, inside its calls, nor in what it hands the
// editor's thread (calls made ready with the instance, kiv::gui::PreparedMessageThreadCall), so
// that memory that ran out cannot reach it. Every C++ and C allocation is counted, but for those
// the X client library and the dynamic loader make inside themselves as the framework drops its
// display connection and its handle on that library when the last instance goes
// (allocation_fault_host.cpp): they are neither ours nor avoidable, and told on failure. The
// editor's thread goes on meanwhile with its own rounds, which the close waits for and which may
// fall inside it: the scripts' timers, its loop asking the framework for its list of descriptors,
// the framework's timer thread posting to it. Those are told, not counted.
//
// The close after an editor was opened and closed is held to the same: the editor's root, kept
// between the editor's closes and openings, goes with the instance (it made 25 allocations in the
// effect; the racks' build that the editor's first paint may ask for as late as the editor's
// close, which the fault host waits for before the close, hundreds in the synth).
struct CloseCase {
    const char* name;
    const char* library;
    const char* chunk;
    bool proxy = false;
    const char* phase = "close";
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseAllocations : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseAllocations, TheCloseAllocatesNothing) {
    const CloseCase& c = GetParam();
    Scratch scratch(1);
    std::optional<ProxyInstall> install;
    std::vector<std::string> settings;
    if (c.proxy) settings = install.emplace().Settings();
    const PhaseCase run{c.name, c.library, c.phase, c.chunk, Kinds::kCFamilyToo};
    const HostEnd end = RunHosts(scratch, 1, run, {0}, settings).front();
    ASSERT_TRUE(end.exited && end.status == 0) << Describe(end);
    EXPECT_EQ(end.onHostThread, 0) << "QV_ALLOCATIONS_SAY_WHERE=1 on the host shows where; " << Describe(end);
    // -1: the engine library has no symbol table to find the handed calls' code in.
    EXPECT_EQ(end.handed, 0) << "QV_ALLOCATIONS_SAY_WHERE=1 on the host shows where; " << Describe(end);
    if (end.allocations > 0) std::printf("%s: %ld allocations of the editor's thread's own rounds beside the close\n", c.name, end.allocations);
}

INSTANTIATE_TEST_SUITE_P(EachLibrary, CloseAllocations,
                         ::testing::Values(CloseCase{"Synth", QV_SYNTH_LIBRARY, kPlaying},
                                           CloseCase{"Effect", QV_EFFECT_LIBRARY, nullptr},
                                           CloseCase{"Proxy", QV_VST2_PROXY_LIBRARY, nullptr, true},
                                           CloseCase{"SynthAfterEditor", QV_SYNTH_LIBRARY, kPlaying, false,
                                                     "close-after-editor"},
                                           CloseCase{"EffectAfterEditor", QV_EFFECT_LIBRARY, nullptr, false,
                                                     "close-after-editor"},
                                           CloseCase{"ProxyAfterEditor", QV_VST2_PROXY_LIBRARY, nullptr, true,
                                                     "close-after-editor"}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

}  // namespace
