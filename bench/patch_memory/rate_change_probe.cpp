// What a host's rate change asks of the machine when the running patch was admitted at a lower
// rate, and what a host saves after a state the instance refused. Measures, asserts nothing: the
// figures are in bench/patch_memory.md.
//
//   qv_rate_change_probe ENGINE.so
//
// 1. For 50 polyphonic Reverberators and 4 polyphonic Delays, admitted at 48 kHz: the time of the
//    host's rate change to 384 kHz (suspend, effSetSampleRate, resume), resident memory and
//    address space before and after it and after a second of audio with a chord, and whether
//    getChunk still gives the patch.
// 2. 20 polyphonic Delays set at 96 kHz: setChunk's answer and what getChunk gives afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/delay_patch.h"
#include "tools/vst2_host/vst2_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using kiv::vst2host::Vst2Host;

constexpr int kFrames = 512;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long StatusMiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size()) / 1024;
    return -1;
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// A second of audio at the host's rate with an eight-note chord held: the lines the patch writes
// come into memory.
void PlayASecond(Vst2Host& host) {
    std::vector<kiv::vst2host::MidiMessage> chord;
    for (int k = 0; k < 8; ++k) chord.push_back(kiv::vst2host::MidiMessage::NoteOn(0, 0, 48 + 3 * k, 100));
    kiv::vst2host::AudioBuffer out;
    host.Render({}, std::int64_t(host.SampleRate()), kFrames, chord, &out);
}

void ChangeRate(Vst2Host& host, float rate) {
    host.Suspend();
    host.Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    host.Resume();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qv_rate_change_probe ENGINE.so\n");
        return 1;
    }
    struct Patch {
        const char* name;
        std::string text;
    };
    for (const Patch& p : {Patch{"50 polyphonic Reverberators", testsupport::ModulePatch("Reverberator", 50, true)},
                           Patch{"4 polyphonic Delays", testsupport::DelayPatch(4, true)}}) {
        Vst2Host host;
        if (!host.Load(argv[1]) || !host.Open(48000.0, kFrames)) {
            std::fprintf(stderr, "could not open %s: %s\n", argv[1], host.LastError().c_str());
            return 2;
        }
        const long set = long(host.SetChunk(Bytes(p.text)));
        PlayASecond(host);
        const std::vector<std::uint8_t> saved = host.GetChunk();
        const long rss0 = StatusMiB("VmRSS:"), vm0 = StatusMiB("VmSize:");
        const auto t0 = Clock::now();
        ChangeRate(host, 384000.0f);
        const double took = Seconds(t0, Clock::now());
        const long rss1 = StatusMiB("VmRSS:"), vm1 = StatusMiB("VmSize:");
        PlayASecond(host);
        const long rss2 = StatusMiB("VmRSS:"), vm2 = StatusMiB("VmSize:");
        std::printf("%s: setChunk at 48 kHz %ld; rate change to 384 kHz in %.3f s; resident %ld -> %ld MiB, "
                    "after a second of audio %ld MiB; address space %ld -> %ld -> %ld MiB; getChunk %s\n",
                    p.name, set, took, rss0, rss1, rss2, vm0, vm1, vm2,
                    host.GetChunk() == saved ? "the patch" : "another patch");
        std::fflush(stdout);
        host.Unload();
    }

    Vst2Host host;
    if (!host.Load(argv[1]) || !host.Open(96000.0, kFrames)) return 2;
    const std::vector<std::uint8_t> state = Bytes(testsupport::DelayPatch(20, true));
    const long set = long(host.SetChunk(state));
    const std::vector<std::uint8_t> back = host.GetChunk();
    std::printf("20 polyphonic Delays set at 96 kHz: setChunk %ld; getChunk %zu bytes, %s\n", set, back.size(),
                back == state ? "the state the host gave" : "not the state the host gave");
    host.Unload();
    return 0;
}
