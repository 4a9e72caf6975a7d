// Figures of the engine library's editor in our own host: how long the host's open request holds
// the host's thread, time from that request to the first frame of the scripts' drawing on the
// screen, the CPU an open, idle editor takes, and how often its message thread and the
// framework's timer thread wake once it has settled (with resources/patches/visualizers-demo.qvpatch
// and no key: visualizers at rest).
// Needs a display (run under xvfb-run -s "-screen 0 1280x1024x24"). Arguments: [library] [idle seconds]
// [patch file the host restores before the editor opens] [MIDI key: audio runs in real time from
// the start, and that note plays through the open stretch, so displays of the patch move].
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/vst2_host/editor_window.h"
#include "tools/vst2_host/vst2_host.h"

namespace {

using Clock = std::chrono::steady_clock;
// A point near the top left of the app window's rack area (inside the first panel of the top rack).
constexpr int kRackAreaX = 300;
constexpr int kRackAreaY = 80;
using kiv::vst2host::EditorWindow;
using kiv::vst2host::Vst2Host;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of this thread alone (the host loop that polls the window while it waits).
double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of the process's other threads: the plug-in's message thread and its helpers.
double PluginCpuSeconds() { return CpuSeconds() - ThreadCpuSeconds(); }

// What one thread of this process has done so far: its name, CPU seconds and the times it went
// to sleep of its own accord (each one ends in a wake-up).
struct ThreadCounts {
    std::string name;
    double cpuSeconds = 0.0;
    long sleeps = 0;
};

// Every thread of the process now, by thread id.
std::map<long, ThreadCounts> ThreadSnapshot() {
    std::map<long, ThreadCounts> threads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return threads;
    while (dirent* entry = readdir(dir)) {
        const long tid = std::atol(entry->d_name);
        if (tid <= 0) continue;
        ThreadCounts counts;
        const std::string folder = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(folder + "/comm");
        std::getline(comm, counts.name);
        std::ifstream status(folder + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) counts.sleeps = std::atol(line.c_str() + 24);
        // The CPU clock of another thread of this process (the encoding pthread_getcpuclockid uses).
        const clockid_t clock = clockid_t((~unsigned(tid) << 3) | 6u);
        timespec t{};
        if (clock_gettime(clock, &t) == 0) counts.cpuSeconds = double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
        threads[tid] = counts;
    }
    closedir(dir);
    return threads;
}

// The plug-in's threads over an idle stretch: wake-ups per second and CPU in percent of one core,
// the host loop's own thread left out.
struct IdleFigures {
    double processPercent = 0.0;
    std::map<long, ThreadCounts> before, after;
    double wallSeconds = 1.0;

    void Print(const char* what) const {
        std::printf("  %s, the plug-in's threads (wake-ups per second, %% of one core):", what);
        const long self = long(syscall(SYS_gettid));
        for (const auto& [tid, end] : after) {
            if (tid == self) continue;
            const auto start = before.find(tid);
            const double sleeps = double(end.sleeps - (start != before.end() ? start->second.sleeps : 0));
            const double cpu = end.cpuSeconds - (start != before.end() ? start->second.cpuSeconds : 0.0);
            std::printf(" [%s %.1f/s %.2f%%]", end.name.c_str(), sleeps / wallSeconds, 100.0 * cpu / wallSeconds);
        }
        std::printf("\n");
    }

    // Wake-ups per second of the threads of that name (-1 when there is none).
    double WakeUps(const std::string& name) const {
        double sleeps = 0.0;
        bool found = false;
        for (const auto& [tid, end] : after) {
            if (end.name != name) continue;
            const auto start = before.find(tid);
            sleeps += double(end.sleeps - (start != before.end() ? start->second.sleeps : 0));
            found = true;
        }
        return found ? sleeps / wallSeconds : -1.0;
    }
};

// The engine library's message thread and the framework's timer thread, as they name themselves.
constexpr const char* kMessageThreadName = "kiv messages";
constexpr const char* kTimerThreadName = "JUCE Timer";

// Process CPU, in percent of one core, over seconds of a host that wakes every 20 ms as hosts
// do, calling the editor's idle and pumping its window's events; with each thread's share.
IdleFigures IdleStretch(Vst2Host& host, EditorWindow& window, double seconds) {
    IdleFigures figures;
    figures.before = ThreadSnapshot();
    const double cpu0 = CpuSeconds();
    const auto wall0 = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - wall0).count() < seconds) {
        host.Dispatch(effEditIdle);
        window.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    figures.wallSeconds = std::chrono::duration<double>(Clock::now() - wall0).count();
    figures.processPercent = 100.0 * (CpuSeconds() - cpu0) / figures.wallSeconds;
    figures.after = ThreadSnapshot();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string library = argc > 1 && *argv[1] ? argv[1] : QV_SYNTH_LIBRARY;
    const double idleSeconds = argc > 2 ? std::stod(argv[2]) : 10.0;
    // A patch the host restores before the editor opens (e.g. resources/patches/rack-demo.qvpatch).
    const std::string patchPath = argc > 3 ? argv[3] : "";
    // A key to play: audio then runs in real time, and the note starts with the open stretch.
    const int key = argc > 4 ? std::atoi(argv[4]) : -1;
    const int openings = 5;
    EditorWindow window;
    std::string error;
    if (!window.Connect(&error)) {
        std::fprintf(stderr, "editor_bench: %s\n", error.c_str());
        return 1;
    }
    Vst2Host host;
    if (!host.Load(library) || !host.Open(44100.0, 256)) {
        std::fprintf(stderr, "editor_bench: %s\n", host.LastError().c_str());
        return 1;
    }
    if (!patchPath.empty()) {
        std::ifstream file(patchPath, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        std::string patch = text.str();
        if (patch.empty() || host.Dispatch(effSetChunk, 0, VstIntPtr(patch.size()), patch.data()) != VstIntPtr(patch.size())) {
            std::fprintf(stderr, "editor_bench: the patch %s was not restored\n", patchPath.c_str());
            return 1;
        }
    }
    ERect* rect = nullptr;
    host.Dispatch(effEditGetRect, 0, 0, &rect);
    if (!rect || !window.Create(rect->right, rect->bottom, &error)) {
        std::fprintf(stderr, "editor_bench: %s\n", error.empty() ? "no editor" : error.c_str());
        return 1;
    }
    std::atomic<bool> stopAudio{false}, noteOn{false};
    std::thread audio;
    if (key >= 0) {
        audio = std::thread([&] {
            pthread_setname_np(pthread_self(), "bench-audio");
            constexpr int kBlock = 256;
            std::vector<float> left(kBlock), right(kBlock), silence(kBlock, 0.0f);
            const std::vector<const float*> in{silence.data(), silence.data()};
            const std::vector<float*> out{left.data(), right.data()};
            const auto start = Clock::now();
            for (long block = 1; !stopAudio.load(); ++block) {
                std::vector<kiv::vst2host::MidiMessage> events;
                if (noteOn.exchange(false)) events.push_back(kiv::vst2host::MidiMessage::NoteOn(0, 1, key, 100));
                host.ProcessBlock(in, out, kBlock, events);
                std::this_thread::sleep_until(start + std::chrono::duration<double>(double(block) * kBlock / 44100.0));
            }
        });
    }
    // The instance and the host loop alone, editor closed: what the open editor adds is measured
    // against this, since the instance's own idle work is no part of the editor's cost.
    const IdleFigures closed = IdleStretch(host, window, idleSeconds);
    const double closedPercent = closed.processPercent;

    // Open to first paint: the first opening makes the scripted window, later ones re-attach it.
    // Wall time, and the CPU time of the plug-in's threads over it (steadier than wall time on a
    // loaded machine; the host loop's own polling is left out).
    std::vector<double> openCall, firstPaint, firstPaintCpu;
    double racksShownMs = -1.0, racksShownCpuMs = -1.0;
    for (int i = 0; i < openings; ++i) {
        const auto start = Clock::now();
        const double cpuStart = PluginCpuSeconds();
        host.Dispatch(effEditOpen, 0, 0, window.NativeHandle());
        // Hosts call the opening on their UI thread, which is frozen until it returns.
        openCall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        unsigned rgb = 0;
        while (!(window.Pixel(5, 5, &rgb) && rgb != 0)) {
            window.Pump();
            if (Clock::now() - start > std::chrono::seconds(20)) break;
        }
        firstPaint.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        firstPaintCpu.push_back(1000.0 * (PluginCpuSeconds() - cpuStart));
        if (i == 0) {
            // The scripts paint their window before the racks of the patch are built into it: the
            // rack view is shown once the top-left of the rack area changes from that first frame.
            unsigned first = 0, now = 0;
            window.Pixel(kRackAreaX, kRackAreaY, &first);
            while (Clock::now() - start < std::chrono::seconds(20)) {
                window.Pump();
                if (window.Pixel(kRackAreaX, kRackAreaY, &now) && now != first) {
                    racksShownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    racksShownCpuMs = 1000.0 * (PluginCpuSeconds() - cpuStart);
                    break;
                }
            }
        }
        if (i + 1 < openings) {
            host.Dispatch(effEditClose);
            window.Pump();
            // Black again before the next opening, so its first frame is seen.
            while (window.Pixel(5, 5, &rgb) && rgb != 0) window.Pump();
        }
    }
    // Idle: the editor stays open with nothing to do (but show the note, when one plays).
    noteOn = true;
    if (key >= 0) IdleStretch(host, window, 1.0);
    const IdleFigures open = IdleStretch(host, window, idleSeconds);
    const double openPercent = open.processPercent;
    // The displays' first pictures and the frames' full-rate second after the last opening are
    // over: what the editor wakes for from now on, stretch after stretch.
    const IdleFigures settled = IdleStretch(host, window, idleSeconds);
    host.Dispatch(effEditClose);
    stopAudio = true;
    if (audio.joinable()) audio.join();
    host.Unload();

    std::printf("editor open call returns (goal < 50 ms): first %.1f ms, reopen", openCall[0]);
    for (size_t i = 1; i < openCall.size(); ++i) std::printf(" %.1f", openCall[i]);
    std::printf(" ms\n");
    std::printf("editor open to first paint (goal < 150 ms): first %.1f ms, reopen", firstPaint[0]);
    for (size_t i = 1; i < firstPaint.size(); ++i) std::printf(" %.1f", firstPaint[i]);
    std::printf(" ms\n");
    if (racksShownMs >= 0.0)
        std::printf("editor open to the patch's racks shown (first opening): %.1f ms (plug-in threads' CPU %.1f ms)\n",
                    racksShownMs, racksShownCpuMs);
    std::printf("CPU time of the plug-in's threads over those: first %.1f ms, reopen", firstPaintCpu[0]);
    for (size_t i = 1; i < firstPaintCpu.size(); ++i) std::printf(" %.1f", firstPaintCpu[i]);
    std::printf(" ms\n");
    std::printf("open idle editor (goal < 1 %% of one core): %.2f %% (whole process %.2f %% open, %.2f %% closed, "
                "over %.1f s each)\n",
                openPercent - closedPercent, openPercent, closedPercent, idleSeconds);
    // At rest (no key) an editor follows the frame clock's rest rate, about 10 frames a second,
    // whatever displays its patch shows.
    std::printf("open editor's wake-ups per second%s, over a second stretch of %.1f s: message thread %.1f, "
                "framework timer thread %.1f (editor closed: %.1f, %.1f)\n",
                key >= 0 ? " (a note playing)" : " at rest", idleSeconds, settled.WakeUps(kMessageThreadName),
                settled.WakeUps(kTimerThreadName), closed.WakeUps(kMessageThreadName), closed.WakeUps(kTimerThreadName));
    open.Print("editor open");
    closed.Print("editor closed");
    return 0;
}
