// The standalone program's figures:
// - start-up: from starting the program to its window shown and to its audio running (its JACK
//   ports connected to the playback ports; the first block follows within one period), on a JACK
//   server of our own with the dummy driver; the first run fills the page cache, the median of
//   the others is the figure;
// - the standalone's own cost per 256-frame block over the engine's: the same engine instance
//   with the demo patch, driven directly (events, then the block) and through the main
//   component's audio callback with MIDI passing through its ring.
// Usage (under xvfb-run without a display): qv_standalone_bench [RUNS]
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/kiv_gui_thread.h"
#include "standalone/main_content_component.h"

// Last: the window system's headers define names the framework's headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The synth's plug-in entry point, linked into this program; BlockCost hands its address to the
// component as the plug-in to host.
extern "C" AEffect* VSTPluginMain(audioMasterCallback host);
// POSIX leaves it to the program to declare this; Spawn reads the inherited environment from it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// The steady clock does not jump when the system time is set, so the differences stay valid over a
// long run.
double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Starts a child with the arguments and the extra variables on top of the inherited environment,
// and returns its pid or -1. The pid must go to End, which also reaps the child. The pointer
// arrays refer to strings owned by args and env, which outlive the spawn call.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The extra variables come first: a lookup that scans from the front, as getenv commonly does,
    // then finds them before an inherited variable of the same name.
    std::vector<std::string> env(extra);
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    // The pointers are taken in a second pass, once env is complete, because growing the vector
    // moves its strings and would leave earlier pointers dangling.
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // The p variant searches PATH, so a bare "jackd" is enough. It returns the error number
    // itself, hence the test against 0.
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// Asks the process to finish, waits up to 10 s and then kills it; it returns once the child has
// been reaped or can't be waited for.
void End(pid_t pid) {
    // Takes the -1 of a failed Spawn. It must not reach kill, where 0 means the caller's own
    // process group and -1 every process it may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // With WNOHANG, 0 means the child is still running; its pid (now reaped) or -1 on an error
    // both end the loop.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A window that goes away between listing and asking (the program's passing pop-ups) is only
// skipped: Xlib's default handler would end the bench on the BadWindow.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Looks only at direct children of the window and takes one that is viewable and wider than 200
// pixels for the editor; a child of exactly 200 does not count.
bool EditorShown(Display* display, Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    bool shown = false;
    for (unsigned i = 0; i < count && !shown; ++i) {
        XWindowAttributes a;
        shown = XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.width > 200;
    }
    // Xlib allocates the list of children, and the caller has to free it.
    if (children) XFree(children);
    return shown;
}

// Goes through the root window's direct children for a viewable one with exactly this title, then
// asks EditorShown about it. If the editor isn't there yet, found falls back to false and the
// search goes on.
bool WindowShown(Display* display, const char* title) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        // The attributes are filled in only when the call succeeds, so its result is tested before
        // map_state is read.
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        XTextProperty name;
        if (XGetWMName(display, children[i], &name) && name.value) {
            // The length comes from nitems, so the comparison covers the whole property.
            found = std::string(reinterpret_cast<char*>(name.value), name.nitems) == title;
            XFree(name.value);
        }
        // Shown means with the editor in it: the editor's own window, a child of the main one.
        if (found) found = EditorShown(display, children[i]);
    }
    if (children) XFree(children);
    return found;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: for 1, 2, 3, 4 the index is 2 and the result 3. An empty list gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void StartUp(int runs) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::printf("start-up: skipped (no display; run under xvfb-run)\n");
        return;
    }
    XSetErrorHandler(IgnoreXError);
    // The pid in the name keeps this server apart from one the user is running and from a second
    // bench.
    const std::string server = "qv-bench-" + std::to_string(::getpid());
    // A period of 256 frames at 48000 Hz lasts about 5.3 ms, which is the delay between the
    // connected ports and the first block.
    const pid_t jackd = Spawn({"jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"},
                              {"JACK_NO_AUDIO_RESERVATION=1"});
    jack_client_t* watcher = nullptr;
    // Up to 300 tries 50 ms apart give the server about 15 s to come up; if it could not be
    // spawned, nothing is tried.
    for (int i = 0; i < 300 && !watcher && jackd > 0; ++i) {
        jack_status_t status{};
        // JackNoStartServer makes the call fail while our server isn't up, instead of launching
        // another one; JackServerName makes it read the name passed as the last argument.
        watcher = jack_client_open("qv-bench-watch", jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
        if (!watcher) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!watcher) {
        std::printf("start-up: skipped (jackd could not be started)\n");
        End(jackd);
        XCloseDisplay(display);
        return;
    }
    // All runs share this directory, so whatever the first run leaves there is present for the
    // later ones.
    const std::string config = "/tmp/qv-standalone-bench-" + std::to_string(::getpid());
    std::vector<double> window, audio;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const pid_t program = Spawn({QV_STANDALONE_PROGRAM},
                                    {"XDG_CONFIG_HOME=" + config, "JACK_DEFAULT_SERVER=" + server, "JACK_NO_START_SERVER=1"});
        // A negative time means "not seen yet"; each event is polled only until its time is set.
        double shownAt = -1.0, playingAt = -1.0;
        while ((shownAt < 0 || playingAt < 0) && MsSince(start) < 30000.0) {
            if (shownAt < 0 && WindowShown(display, "Quorvelander DT-5")) shownAt = MsSince(start);
            if (playingAt < 0) {
                jack_port_t* port = jack_port_by_name(watcher, "Quorvelander DT-5:out_1");
                if (port && jack_port_connected(port) > 0) playingAt = MsSince(start);
            }
            // The pause limits the resolution: an event is noticed half a millisecond or more
            // after it happens, depending on how long the queries take.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        End(program);
        std::printf("start-up run %d: window with the editor shown %.1f ms, audio running %.1f ms%s\n", run + 1, shownAt, playingAt,
                    run == 0 ? " (page cache filled by this run)" : "");
        // The first run is printed but not counted. As main asks for at least 2 runs, the lists
        // hold at least one value.
        if (run > 0) {
            window.push_back(shownAt);
            audio.push_back(playingAt);
        }
    }
    std::printf("start-up median of runs 2-%d: window with the editor shown %.1f ms, audio running %.1f ms (goal: under 300 ms)\n", runs,
                Median(window), Median(audio));
    jack_client_close(watcher);
    End(jackd);
    XCloseDisplay(display);
    std::system(("rm -rf '" + config + "'").c_str());
}

// A device type with an empty device list, so the device manager gets nothing to open from it; the
// bench calls the audio callback itself, on its own thread.
class NoDevices : public juce::AudioIODeviceType {
public:
    NoDevices() : juce::AudioIODeviceType("None") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return {}; }
    int getDefaultDeviceIndex(bool) const override { return -1; }
    int getIndexOfDevice(juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override { return nullptr; }
};

// Measures two costs one after the other: the real synth driven directly, then the component
// around a plug-in that does nothing. Dividing the second by the first gives the standalone's
// share without having to subtract two large, noisy figures.
void BlockCost() {
    constexpr int kFrames = 256;
    // 4000 blocks of 256 frames are about 21 s of audio at 48 kHz per round; the median of the 7
    // rounds drops outliers on either side.
    constexpr int kBlocks = 4000;
    constexpr int kRounds = 7;
    MainContentComponent::Options options;
    options.entry = &VSTPluginMain;
    options.settingsPath = "/tmp/qv-standalone-bench-settings.json";
    options.addDeviceTypes = [](juce::AudioDeviceManager& m) { m.addAudioDeviceType(std::make_unique<NoDevices>()); };
    auto component = std::make_unique<MainContentComponent>(std::move(options));
    if (!component->openHostedPlugIn()) {
        std::printf("block cost: skipped (the synth could not be created)\n");
        return;
    }
    AEffect* effect = component->Effect();
    std::ifstream in(QV_DEMO_PATCH);
    std::stringstream patch;
    patch << in.rdbuf();
    const std::string text = patch.str();
    // The value argument carries the size in bytes and the pointer the data; index 0 stands for a
    // whole bank in the VST 2 convention.
    effect->dispatcher(effect, effSetChunk, 0, VstIntPtr(text.size()), (void*)text.data(), 0.0f);
    // Runs the message loop for about a second in all, so that work posted to this thread while
    // the patch loads can finish before the timing.
    for (int i = 0; i < 100; ++i) juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    component->prepareToPlay(kFrames, 48000.0);

    juce::AudioBuffer<float> buffer(2, kFrames);
    const juce::AudioSourceChannelInfo block(&buffer, 0, kFrames);
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[16] = {left.data(), right.data()};
    // Zero-initialised, so it holds no events: the engine still gets its events call every block,
    // but with nothing to handle.
    VstEvents empty{};
    const juce::MidiMessage on = juce::MidiMessage::noteOn(1, 60, juce::uint8(100));
    const juce::MidiMessage off = juce::MidiMessage::noteOff(1, 60);
    // The engine's cost per block, as any host drives it.
    component->handleIncomingMidiMessage(nullptr, on);   // a held note: voices sound
    // One untimed block through the component, so that the note queued above is passed on before
    // the direct calls start.
    component->getNextAudioBlock(block);
    std::vector<double> engine;
    for (int round = 0; round < kRounds; ++round) {
        const auto t = Clock::now();
        for (int i = 0; i < kBlocks; ++i) {
            effect->dispatcher(effect, effProcessEvents, 0, 0, &empty, 0.0f);
            effect->processReplacing(effect, nullptr, outputs, kFrames);
        }
        engine.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t).count() / kBlocks);
    }
    component->handleIncomingMidiMessage(nullptr, off);
    component->releaseResources();
    // The first component is destroyed before the second is built, since both are given the same
    // settings path.
    component.reset();

    // The standalone's own part of a block: the same callback around a plug-in that does nothing,
    // with four MIDI messages through the ring every block (more than a player sends).
    static AEffect idle{};
    // The effect is static so that the entry lambda below can return its address without a
    // capture; a lambda with a capture would not convert to a plain function pointer. The magic
    // number marks it as a VST effect.
    idle.magic = kEffectMagic;
    idle.dispatcher = [](AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) -> VstIntPtr { return 0; };
    idle.processReplacing = [](AEffect*, float**, float**, VstInt32) {};
    MainContentComponent::Options idleOptions;
    idleOptions.entry = [](audioMasterCallback) { return &idle; };
    idleOptions.settingsPath = "/tmp/qv-standalone-bench-settings.json";
    idleOptions.addDeviceTypes = [](juce::AudioDeviceManager& m) { m.addAudioDeviceType(std::make_unique<NoDevices>()); };
    auto shell = std::make_unique<MainContentComponent>(std::move(idleOptions));
    shell->openHostedPlugIn();
    shell->prepareToPlay(kFrames, 48000.0);
    std::vector<double> own;
    for (int round = 0; round < kRounds; ++round) {
        const auto t = Clock::now();
        for (int i = 0; i < kBlocks; ++i) {
            // Two passes of a note-on and a note-off make the four messages per block. They are
            // sent inside the timed part, so the cost of putting them into the ring counts too,
            // and each block's notes are balanced.
            for (int m = 0; m < 2; ++m) {
                shell->handleIncomingMidiMessage(nullptr, on);
                shell->handleIncomingMidiMessage(nullptr, off);
            }
            shell->getNextAudioBlock(block);
        }
        own.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t).count() / kBlocks);
    }
    // Both medians are in nanoseconds per block, so the ratio needs no conversion: 500 ns against
    // 100000 ns would print as 0.500 %.
    const double e = Median(engine), s = Median(own);
    std::printf("per 256-frame block: the engine (demo patch, a note held) %.0f ns; the standalone's own part (ring,\n"
                "  event list, buffer clearing; 4 MIDI messages a block, their input side included) %.0f ns = %.3f %% of the engine's"
                " (goal: below 1 %%)\n",
                e, s, 100.0 * s / e);
    shell->releaseResources();
    shell.reset();
    // Deleted only after the second component is gone, so a file written during its destruction is
    // removed as well.
    std::remove("/tmp/qv-standalone-bench-settings.json");
}


}  // namespace

int main(int argc, char** argv) {
    // At least 2 runs, because the first is not counted; text that isn't a number gives 0 and so
    // also 2. The default of 6 leaves five runs for the median.
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
    StartUp(runs);
    // Created after StartUp, which works with Xlib, JACK and child processes only. It lives until
    // main returns, so the components BlockCost makes are destroyed before the framework shuts
    // down.
    juce::ScopedJuceInitialiser_GUI framework;
    // BlockCost runs the message loop and builds components on this thread, so it has to be the
    // message thread first.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    kiv::gui::AdoptApplicationMessageThread();
    BlockCost();
    return 0;
}
