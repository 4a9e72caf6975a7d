// What two patches of many polyphonic Delays ask of the machine, through the VST2 synth as a host
// loads it, and whether a preset replaces a patch slower than real time. Measures, asserts
// nothing: the figures are in bench/patch_memory.md.
//
//   qv_heavy_patch_probe ENGINE.so [TRIES [FRAMES]]
//
// 1. For delay990-poly and delay100-poly (tests/support/delay_patch.h): setChunk's answer, its
//    time on this thread, the address space it reserved (VmSize), whether getChunk still gives
//    the patch that played; for an admitted patch, host blocks of FRAMES (512) frames at 48 kHz
//    with an eight-note chord: time per block and resident memory after them.
// 2. TRIES times: a patch slower than real time that the engine admits (990 polyphonic Pitch
//    Shifters) plays its chord on an audio thread that processes block after block; a preset
//    (rack-demo) is loaded over it from this thread.
//    Each try says setChunk's answer, its time and the longest block seen.
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/delay_patch.h"
#include "tools/vst2_host/vst2_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using kiv::vst2host::Vst2Host;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Sends MIDI and processes one block straight through the plug-in's entry points (the audio
// thread's calls, beside the host thread's setChunk).
struct Player {
    Player(AEffect* e, size_t n) : effect(e), frames(n), left(n), right(n) {}
    AEffect* effect;
    size_t frames;
    std::vector<float> left, right;
    // Kept until the next block: the plug-in may read them until then.
    std::vector<VstMidiEvent> events;
    std::vector<std::uintptr_t> block;
    void Events(const std::vector<std::array<int, 3>>& messages) {
        events.assign(messages.size(), VstMidiEvent{});
        block.assign((VstEventsByteSize(messages.size()) + sizeof(std::uintptr_t) - 1) / sizeof(std::uintptr_t), 0);
        auto* list = reinterpret_cast<VstEvents*>(block.data());
        list->numEvents = VstInt32(messages.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            events[i] = VstMidiEvent{};
            events[i].type = kVstMidiType;
            events[i].byteSize = sizeof(VstMidiEvent);
            for (int b = 0; b < 3; ++b) events[i].midiData[b] = char(messages[i][size_t(b)]);
            list->events[i] = reinterpret_cast<VstEvent*>(&events[i]);
        }
        effect->dispatcher(effect, effProcessEvents, 0, 0, list, 0.0f);
    }
    double Block() {
        float* out[2] = {left.data(), right.data()};
        float* in[2] = {left.data(), right.data()};
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        const auto t0 = Clock::now();
        effect->processReplacing(effect, in, out, VstInt32(frames));
        return Seconds(t0, Clock::now());
    }
};

std::vector<std::array<int, 3>> Chord(bool on) {
    std::vector<std::array<int, 3>> m;
    for (int k = 0; k < 8; ++k) m.push_back({on ? 0x90 : 0x80, 48 + 3 * k, on ? 100 : 0});
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qv_heavy_patch_probe ENGINE.so [TRIES [FRAMES]]\n");
        return 1;
    }
    const int tries = argc > 2 ? std::atoi(argv[2]) : 5;
    const size_t frames = argc > 3 ? size_t(std::atoi(argv[3])) : 512;
    Vst2Host host;
    if (!host.Load(argv[1]) || !host.Open(48000.0, VstInt32(frames))) {
        std::fprintf(stderr, "could not open %s: %s\n", argv[1], host.LastError().c_str());
        return 2;
    }
    std::ifstream demoFile(std::string(QV_PATCHES_DIR) + "/rack-demo.qvpatch");
    std::stringstream demoText;
    demoText << demoFile.rdbuf();
    const std::vector<std::uint8_t> preset = Bytes(demoText.str());
    std::printf("preset rack-demo: setChunk %ld\n", long(host.SetChunk(preset)));
    const std::vector<std::uint8_t> playing = host.GetChunk();
    Player player(host.Effect(), frames);

    struct Patch {
        const char* name;
        size_t delays;
    };
    for (const Patch& p : {Patch{"delay990-poly", 990}, Patch{"delay100-poly", 100}}) {
        const std::vector<std::uint8_t> chunk = Bytes(testsupport::DelayPatch(p.delays, true));
        const long vmBefore = StatusKiB("VmSize:");
        std::fflush(stdout);
        const auto t0 = Clock::now();
        const long result = long(host.SetChunk(chunk));
        const double took = Seconds(t0, Clock::now());
        const long vmAfter = StatusKiB("VmSize:");
        std::printf("%s (%zu bytes): setChunk %ld in %.3f s, address space %+.2f GiB, getChunk %s\n", p.name,
                    chunk.size(), result, took, double(vmAfter - vmBefore) / 1048576.0,
                    host.GetChunk() == playing ? "unchanged (the patch that played)" : "the new patch");
        if (result != 0) {
            player.Events(Chord(true));
            double slowest = 0.0, total = 0.0;
            const long rssBefore = StatusKiB("VmRSS:");
            const int blocks = p.delays > 500 ? 3 : 40;
            for (int b = 0; b < blocks; ++b) {
                const double s = player.Block();
                total += s;
                slowest = std::max(slowest, s);
            }
            std::printf("  %d blocks of %zu frames (%.1f ms) with an 8-note chord: %.3f s each on average, "
                        "slowest %.3f s; resident %ld -> %ld MiB\n",
                        blocks, frames, double(frames) / 48.0, total / blocks, slowest, rssBefore / 1024,
                        StatusKiB("VmRSS:") / 1024);
            player.Events(Chord(false));
            const auto r0 = Clock::now();
            const long back = long(host.SetChunk(preset));
            std::printf("  preset back: setChunk %ld in %.3f s\n", back, Seconds(r0, Clock::now()));
        }
        std::fflush(stdout);
    }

    // A patch slower than real time that any build admits: 990 polyphonic Pitch Shifters (about
    // 1 GiB by the budget's figures).
    const std::vector<std::uint8_t> slow = Bytes(testsupport::ModulePatch("PitchShifter2Ch", 990, true));
    std::printf("slow patch: 990 polyphonic Pitch Shifters (%zu bytes)\n", slow.size());
    std::atomic<bool> stop{false}, chord{false};
    std::atomic<long> blocks{0};
    std::atomic<double> slowestBlock{0.0};
    std::thread audio([&] {
        bool held = false;
        while (!stop) {
            const bool want = chord.load();
            if (want != held) {
                player.Events(Chord(want));
                held = want;
            }
            const double s = player.Block();
            if (s > slowestBlock.load()) slowestBlock.store(s);
            ++blocks;
        }
    });
    int replaced = 0;
    for (int t = 0; t < tries; ++t) {
        const long loaded = long(host.SetChunk(slow));
        chord = true;
        const long start = blocks.load();
        while (blocks.load() < start + 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        slowestBlock = 0.0;
        while (blocks.load() < start + 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = Clock::now();
        const long result = long(host.SetChunk(preset));
        const double took = Seconds(t0, Clock::now());
        chord = false;
        const std::vector<std::uint8_t> now = host.GetChunk();
        replaced += result != 0 && std::string(now.begin(), now.end()).find("PitchShifter2Ch") == std::string::npos;
        std::printf("try %d: slow patch setChunk %ld; preset setChunk %ld in %.3f s (longest block meanwhile %.3f s)\n",
                    t + 1, loaded, result, took, slowestBlock.load());
        std::fflush(stdout);
    }
    stop = true;
    audio.join();
    std::printf("the preset replaced the slow patch in %d of %d tries\n", replaced, tries);
    host.Unload();
    return 0;
}
