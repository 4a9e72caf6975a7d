// The process is the host's: before and after each thing a host does with the plug-in (a bare
// load as a scanner does, an instance, the editor, playing, an edit, the close, the unload), the
// host's resource limits, its signal dispositions and mask, and its descriptors 0-2 are as it set
// them, and every descriptor the plug-in opened is close-on-exec (a program the host starts
// inherits none). Each case is a host process of its own (forked), starting from a state the
// host set on purpose: limits below the ones the framework asks for, SIGPIPE at its default, a
// blocked signal, and in some cases 0-2 closed. Its malloc keeps giving its large blocks
// mappings of their own after a scan loads and unloads the bundles.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "descriptor_watch.h"
#include "support/child_process.h"
#include "tests/vst3/host/vst3_test_host.h"
#include "tests/vst3/vst3_test_support.h"
#include "tools/vst2_host/editor_window.h"
#include "tools/vst2_host/vst2_host.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using kiv::vst2host::EditorWindow;
using kiv::vst2host::Vst2Host;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kBlocks = 40;
// The limit the host sets: below what the framework asks for (8192), so a raise shows.
constexpr rlim_t kHostSoftFiles = 512;
constexpr rlim_t kHostHardFiles = 4096;
constexpr int kStandardDescriptors = 3;
// Rounds of about a millisecond the host waits for the editor's first drawing: far beyond it.
constexpr int kDrawWaitRounds = 30000;
constexpr int kDrawWaitMilliseconds = 1;

// What the host set for its whole process.
struct ProcessState {
    std::vector<std::array<rlim_t, 2>> limits;              // soft, hard per RLIMIT_*
    std::vector<std::array<std::uintptr_t, 2>> signals;     // handler, flags per signal
    sigset_t mask{};
    std::array<std::array<std::uint64_t, 2>, kStandardDescriptors> stdio{};   // dev, ino; 0, 0 closed

    static ProcessState Now() {
        ProcessState state;
        for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
            rlimit limit{};
            getrlimit(__rlimit_resource(resource), &limit);
            state.limits.push_back({limit.rlim_cur, limit.rlim_max});
        }
        for (int number = 1; number < NSIG; ++number) {
            struct sigaction action {};
            if (sigaction(number, nullptr, &action) != 0) {
                state.signals.push_back({0, 0});
                continue;
            }
            state.signals.push_back({reinterpret_cast<std::uintptr_t>(action.sa_handler), std::uintptr_t(action.sa_flags)});
        }
        pthread_sigmask(SIG_SETMASK, nullptr, &state.mask);
        for (int fd = 0; fd < kStandardDescriptors; ++fd) {
            struct stat info {};
            if (fstat(fd, &info) == 0) state.stdio[size_t(fd)] = {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
        }
        return state;
    }

    // What differs from the state before, in words; empty when nothing does.
    std::string ChangesFrom(const ProcessState& before) const {
        std::ostringstream out;
        for (size_t resource = 0; resource < limits.size(); ++resource)
            if (limits[resource] != before.limits[resource])
                out << " limit " << resource << " " << before.limits[resource][0] << "/" << before.limits[resource][1]
                    << " became " << limits[resource][0] << "/" << limits[resource][1] << ";";
        for (size_t at = 0; at < signals.size(); ++at)
            if (signals[at] != before.signals[at]) out << " the disposition of signal " << at + 1 << " changed;";
        for (int number = 1; number < NSIG; ++number)
            if (sigismember(&mask, number) != sigismember(&before.mask, number))
                out << " signal " << number << " is " << (sigismember(&mask, number) ? "blocked" : "unblocked") << ";";
        for (size_t fd = 0; fd < stdio.size(); ++fd)
            if (stdio[fd] != before.stdio[fd]) out << " descriptor " << fd << " is not the host's any more;";
        return out.str();
    }
};

std::set<int> OpenDescriptors() {
    std::set<int> open;
    if (DIR* folder = opendir("/proc/self/fd")) {
        const int own = dirfd(folder);
        while (const dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd != own) open.insert(fd);
        }
        closedir(folder);
    }
    return open;
}

// Descriptors open now that the host did not have and that a program it starts would inherit.
std::string InheritableNewDescriptors(const std::set<int>& hosts) {
    std::ostringstream out;
    for (int fd : OpenDescriptors()) {
        if (hosts.count(fd) != 0) continue;
        const int flags = fcntl(fd, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
        char target[256] = "";
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0) target[length] = '\0';
        out << " descriptor " << fd << " (" << target << ") is inherited by the host's children;";
    }
    return out.str();
}

enum class Format { kVst2, kVst3 };

struct HostCase {
    const char* name;
    Format format;
    const char* library;   // VST2: the engine library; VST3: the bundle
    bool stdioClosed;      // the host closed 0-2 before loading anything
};

// One step of the host, named for the report: the call of the plug-in, then (when there is one)
// what the host does on its own after the call returned; each returns an error text, empty when
// it went well.
struct Phase {
    Phase(std::string phaseName, std::function<std::string()> call, std::function<std::string()> after = {})
        : name(std::move(phaseName)), run(std::move(call)), then(std::move(after)) {}
    std::string name;
    std::function<std::string()> run;
    std::function<std::string()> then;
};

// The child's side: the phases in order, each followed by the checks. Everything found goes to
// `report` as text.
class HostRun {
public:
    HostRun(const HostCase& hostCase, int report) : case_(hostCase), report_(report) {}

    void Run() {
        const bool editor = kiv::vst2host::HasDisplay();
        if (editor) {
            std::string error;
            if (!window_.Create(1000, 700, &error)) return Say("no host window: " + error);
        }
        if (case_.stdioClosed)
            for (int fd = 0; fd < kStandardDescriptors; ++fd) close(fd);
        const rlimit files{kHostSoftFiles, kHostHardFiles};
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) return Say("the host cannot set its limit");
        signal(SIGPIPE, SIG_DFL);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        hosts_ = OpenDescriptors();
        before_ = ProcessState::Now();
        hostwatch::WatchOtherThreadsDescriptors();

        const std::vector<Phase> phases = case_.format == Format::kVst2 ? Vst2Phases(editor) : Vst3Phases(editor);
        for (const Phase& phase : phases) {
            std::string error;
            {
                const hostwatch::HostCall inside;
                error = phase.run();
            }
            if (error.empty() && phase.then) error = phase.then();
            if (!error.empty()) return Say(phase.name + ": " + error);
            Check(phase.name);
        }
    }

private:
    void Say(const std::string& text) {
        const std::string line = text + "\n";
        if (write(report_, line.data(), line.size()) < 0) _exit(3);
    }

    void Check(const std::string& phase) {
        const std::string changes = ProcessState::Now().ChangesFrom(before_) + InheritableNewDescriptors(hosts_) +
                                    hostwatch::TakeDescriptorFindings();
        if (!changes.empty()) Say("after " + phase + ":" + changes);
    }

    void PumpEditor() {
        for (int i = 0; i < 20; ++i) {
            window_.Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Whether the window shows anything but its own black at a grid of points.
    bool ShowsDrawing() {
        for (int y = 1; y < 5; ++y) {
            for (int x = 1; x < 5; ++x) {
                unsigned rgb = 0;
                if (window_.Pixel(window_.Width() * x / 5, window_.Height() * y / 5, &rgb) && rgb != 0) return true;
            }
        }
        return false;
    }

    // The editor's first paint, with the fonts, images and panels it reads, is the plug-in's
    // own doing after the call returned: the host waits until it shows.
    std::string WaitForDrawing() {
        for (int round = 0; round < kDrawWaitRounds; ++round) {
            window_.Pump();
            if (ShowsDrawing()) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(kDrawWaitMilliseconds));
        }
        return "the editor never drew";
    }

    std::vector<Phase> Vst2Phases(bool editor) {
        const std::string library = case_.library;
        std::vector<Phase> phases = {
            {"a bare load", [library] { return dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL) ? "" : dlerror(); }},
            {"VSTPluginMain", [this, library] { return vst2_.Load(library) ? "" : vst2_.LastError(); }},
            {"the open", [this] { return vst2_.Open(kRate, kBlock) ? "" : vst2_.LastError(); }},
        };
        if (editor) {
            phases.push_back({"the editor's open",
                              [this] { return vst2_.Dispatch(effEditOpen, 0, 0, window_.NativeHandle()) == 1 ? "" : "refused"; },
                              [this] { return WaitForDrawing(); }});
        }
        phases.push_back({"playing", [this] {
                              kiv::vst2host::AudioBuffer out;
                              const kiv::vst2host::AudioBuffer in(2, std::vector<float>(kBlock * kBlocks, 0.1f));
                              const bool played = vst2_.Render(in, kBlock * kBlocks, kBlock,
                                                               {kiv::vst2host::MidiMessage::NoteOn(10, 0, 60, 100)}, &out);
                              return played ? "" : "the render failed";
                          }});
        phases.push_back({"an edit", [this] {
                              vst2_.SetParameter(0, 0.25f);
                              const std::vector<std::uint8_t> chunk = vst2_.GetChunk();
                              if (chunk.empty()) return "no chunk";
                              return vst2_.SetChunk(chunk) != 0 ? "" : "the chunk was refused";
                          }});
        if (editor) {
            phases.push_back({"the editor's close",
                              [this] {
                                  vst2_.Dispatch(effEditClose);
                                  return "";
                              },
                              [this] {
                                  PumpEditor();
                                  return "";
                              }});
        }
        phases.push_back({"effClose", [this] {
                              vst2_.Close();
                              return "";
                          }});
        phases.push_back({"the unload", [this] {
                              vst2_.Unload();
                              return "";
                          }});
        return phases;
    }

    std::vector<Phase> Vst3Phases(bool editor) {
        const std::string library = case_.library;
        std::vector<Phase> phases = {
            {"a bare load", [library] { return dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL) ? "" : dlerror(); }},
            {"the module entry", [this, library] {
                 bundle_ = std::make_unique<vst3test::Vst3Bundle>(library);
                 return bundle_->Loaded() ? "" : bundle_->Error();
             }},
            {"the instance", [this] {
                 instance_ = std::make_unique<vst3test::Vst3Instance>(*bundle_, &application_);
                 if (instance_->InitResult() != kResultOk) return "initialize failed";
                 return instance_->Activate(kRate, kBlock) ? "" : "the activation failed";
             }},
        };
        if (editor) {
            phases.push_back({"the editor's attach", [this] {
                                  view_ = instance_->controller->createView(ViewType::kEditor);
                                  if (view_ == nullptr) return "no view";
                                  view_->setFrame(&frame_);
                                  if (view_->attached(window_.NativeHandle(), kPlatformTypeX11EmbedWindowID) != kResultOk)
                                      return "not attached";
                                  return "";
                              },
                              [this] { return WaitForDrawing(); }});
        }
        phases.push_back({"playing", [this] {
                              std::vector<std::vector<std::vector<float>>> in, out{std::vector<std::vector<float>>(2)};
                              const bool effect = instance_->component->getBusCount(kAudio, kInput) > 0;
                              if (effect) in = {std::vector<std::vector<float>>(2, std::vector<float>(kBlock, 0.1f))};
                              for (int block = 0; block < kBlocks; ++block) {
                                  vst3test::EventList events;
                                  if (block == 0) events.NoteOn(10, 0, 60, 0.8f);
                                  if (instance_->Process(kBlock, in, out, &events) != kResultOk) return "process failed";
                              }
                              return "";
                          }});
        phases.push_back({"an edit", [this] {
                              const std::vector<char> state = instance_->GetState();
                              if (state.empty()) return "no state";
                              return instance_->SetState(state) == kResultOk ? "" : "the state was refused";
                          }});
        if (editor) {
            phases.push_back({"the editor's removal", [this] {
                                  view_->removed();
                                  view_->release();
                                  view_ = nullptr;
                                  return "";
                              },
                              [this] {
                                  PumpEditor();
                                  return "";
                              }});
        }
        phases.push_back({"the instance's release", [this] {
                              instance_->Deactivate();
                              instance_.reset();
                              return "";
                          }});
        phases.push_back({"the module exit", [this] {
                              bundle_.reset();
                              return "";
                          }});
        return phases;
    }

    const HostCase& case_;
    int report_;
    EditorWindow window_;
    Vst2Host vst2_;
    vst3test::HostApplication application_;
    vst3test::PlugFrame frame_;
    std::unique_ptr<vst3test::Vst3Bundle> bundle_;
    std::unique_ptr<vst3test::Vst3Instance> instance_;
    IPlugView* view_ = nullptr;
    std::set<int> hosts_;
    ProcessState before_;
};

// Runs the case in a child process; what it found, or why it did not finish.
std::string RunHost(const HostCase& hostCase) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        HostRun(hostCase, channel[1]).Run();
        _exit(0);
    }
    close(channel[1]);
    std::string found;
    char buffer[512];
    ssize_t got;
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0) found.append(buffer, size_t(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) found += "the host did not end normally\n";
    return found;
}

TEST(HostProcessState, LimitsSignalsAndStandardDescriptorsStayTheHostsAndEveryDescriptorOfThePlugInIsCloseOnExec) {
    const vst3test::ScopedProgramFiles programs(vst3test::kSynthEngine, vst3test::kEffectEngine, true);
    const HostCase cases[] = {
        {"the VST2 synth", Format::kVst2, QV_SYNTH_LIBRARY, false},
        {"the VST2 effect", Format::kVst2, QV_EFFECT_LIBRARY, false},
        {"the VST3 synth", Format::kVst3, QV_VST3_SYNTH_BUNDLE, false},
        {"the VST2 synth in a host with 0-2 closed", Format::kVst2, QV_SYNTH_LIBRARY, true},
        {"the VST3 effect in a host with 0-2 closed", Format::kVst3, QV_VST3_EFFECT_BUNDLE, true},
    };
    for (const HostCase& hostCase : cases) {
        SCOPED_TRACE(hostCase.name);
        EXPECT_EQ("", RunHost(hostCase));
    }
}

// Whether a block of kLargeHostBlock bytes that the host asks of malloc now gets a mapping of its
// own, as the C library gives blocks above its dynamic threshold (128 KiB until a free raises it).
// The block is kept: freeing it would raise the threshold itself.
constexpr size_t kLargeHostBlock = size_t(2) << 20;

bool LargeBlockMapped(std::vector<void*>* kept) {
    const size_t before = mallinfo2().hblks;
    void* block = std::malloc(kLargeHostBlock);
    kept->push_back(block);
    return block != nullptr && mallinfo2().hblks == before + 1;
}

// A scan loads each bundle, reads its factory and unloads it: the libraries that go with it take
// back what they took of the process, and the host's malloc keeps its own thresholds.
TEST(HostProcessState, TheHostsLargeBlocksAreStillMappedAfterTheBundlesWereLoadedAndUnloaded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator stands in for the C library's";
#endif
    const vst3test::ScopedProgramFiles programs(vst3test::kSynthEngine, vst3test::kEffectEngine, true);
    for (const char* bundle : {QV_VST3_SYNTH_BUNDLE, QV_VST3_EFFECT_BUNDLE}) {
        SCOPED_TRACE(bundle);
        const testsupport::ChildEnd end = testsupport::RunInChild([bundle] {
            std::vector<void*> kept;
            kept.reserve(4);
            ASSERT_TRUE(LargeBlockMapped(&kept)) << "the host's blocks of this size were not mapped to begin with";
            {
                const vst3test::Vst3Bundle scanned(bundle);
                ASSERT_TRUE(scanned.Loaded()) << scanned.Error();
                EXPECT_GT(scanned.ClassInfo().name[0], 0);
            }
            EXPECT_TRUE(LargeBlockMapped(&kept)) << "after the bundle's unload the host's large blocks come from its heap";
        });
        EXPECT_TRUE(end.exited && end.status == 0) << "exit status " << end.status << ", signal " << end.signal;
    }
}

}  // namespace
