// Figures of the engine library's editor in our own host: time from the host's open request to
// the first frame of the scripts' drawing on the screen, and the CPU an open, idle editor takes.
// Needs a display (run under xvfb-run -s "-screen 0 1280x1024x24"). Arguments: [library] [idle seconds]
// [patch file the host restores before the editor opens].
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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

// Process CPU, in percent of one core, over seconds of a host that wakes every 20 ms as hosts
// do, calling the editor's idle and pumping its window's events.
double IdlePercent(Vst2Host& host, EditorWindow& window, double seconds) {
    const double cpu0 = CpuSeconds();
    const auto wall0 = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - wall0).count() < seconds) {
        host.Dispatch(effEditIdle);
        window.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    return 100.0 * (CpuSeconds() - cpu0) / wall;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string library = argc > 1 && *argv[1] ? argv[1] : QV_SYNTH_LIBRARY;
    const double idleSeconds = argc > 2 ? std::stod(argv[2]) : 10.0;
    // A patch the host restores before the editor opens (e.g. resources/patches/rack-demo.qvpatch).
    const std::string patchPath = argc > 3 ? argv[3] : "";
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
    // The instance and the host loop alone, editor closed: what the open editor adds is measured
    // against this, since the instance's own idle work is no part of the editor's cost.
    const double closedPercent = IdlePercent(host, window, idleSeconds);

    // Open to first paint: the first opening makes the scripted window, later ones re-attach it.
    // Wall time, and the CPU time of the plug-in's threads over it (steadier than wall time on a
    // loaded machine; the host loop's own polling is left out).
    std::vector<double> firstPaint, firstPaintCpu;
    double racksShownMs = -1.0, racksShownCpuMs = -1.0;
    for (int i = 0; i < openings; ++i) {
        const auto start = Clock::now();
        const double cpuStart = PluginCpuSeconds();
        host.Dispatch(effEditOpen, 0, 0, window.NativeHandle());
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
    // Idle: the editor stays open with nothing to do.
    const double openPercent = IdlePercent(host, window, idleSeconds);
    host.Dispatch(effEditClose);
    host.Unload();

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
    return 0;
}
