// qv-install-play-check: what a host does with an installed plug-in, once, in a process of its
// own: scans it (loads the library and asks for its entry), makes an instance, sets a patch of
// one voice as its state, plays a note and closes it. Run over and over while installs replace
// the files, it tells whether any load found a set of files that is not whole.
// Usage: qv-install-play-check vst2 <library.so> | vst3 <bundle.vst3>
// Exit status: 0 it played, 1 usage, 2 the scan failed, 3 no instance or the state was refused,
// 4 it played silence (or a sample that is not a number).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/voice_patch.h"
#include "tests/vst3/host/vst3_test_host.h"
#include "tools/vst2_host/vst2_host.h"

namespace {

enum Exit { kPlayed = 0, kUsage = 1, kScanFailed = 2, kNoInstance = 3, kSilent = 4 };

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 16;
// The voice's saw through a lowpass at full velocity peaks far above this; a patch that runs no
// module (the scripts missing) gives exact zeros.
constexpr float kAudible = 1e-3f;

float Peak(float peak, const std::vector<float>& channel) {
    for (float v : channel) peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
    return peak;
}

int Report(int status, const std::string& what, const std::string& path) {
    std::printf("%s: %s\n", path.c_str(), what.c_str());
    return status;
}

int PlayVst2(const std::string& library, const std::string& patch) {
    kiv::vst2host::Vst2Host host;
    if (!host.Load(library)) return Report(kScanFailed, "scan failed: " + host.LastError(), library);
    if (!host.Open(kRate, kBlock)) return Report(kNoInstance, "not opened: " + host.LastError(), library);
    if (host.SetChunk(std::vector<std::uint8_t>(patch.begin(), patch.end())) <= 0)
        return Report(kNoInstance, "the patch was refused", library);
    kiv::vst2host::AudioBuffer output;
    if (!host.Render({}, kBlock * kBlocks, kBlock, {kiv::vst2host::MidiMessage::NoteOn(0, 0, 69, 127)}, &output))
        return Report(kNoInstance, "render failed: " + host.LastError(), library);
    float peak = 0.0f;
    for (const std::vector<float>& channel : output) peak = Peak(peak, channel);
    host.Unload();
    if (!(peak > kAudible) || !std::isfinite(peak)) return Report(kSilent, "silent (peak " + std::to_string(peak) + ")", library);
    return Report(kPlayed, "played", library);
}

int PlayVst3(const std::string& bundle, const std::string& patch) {
    using namespace Steinberg;
    const std::string name = bundle.substr(bundle.find_last_of('/') + 1);
    const std::string library = bundle + "/Contents/x86_64-linux/" + name.substr(0, name.size() - 5) + ".so";
    vst3test::Vst3Bundle loaded(library);
    if (!loaded.Loaded()) return Report(kScanFailed, "scan failed: " + loaded.Error(), bundle);
    vst3test::HostApplication application("KIV Install Check Host");
    float peak = 0.0f;
    {
        vst3test::Vst3Instance synth(loaded, &application);
        if (synth.InitResult() != kResultOk) return Report(kNoInstance, "initialize failed", bundle);
        if (synth.SetState(std::vector<char>(patch.begin(), patch.end())) != kResultOk)
            return Report(kNoInstance, "the patch was refused", bundle);
        if (!synth.Activate(kRate, kBlock)) return Report(kNoInstance, "not activated", bundle);
        std::vector<std::vector<std::vector<float>>> in, out{std::vector<std::vector<float>>(2)};
        for (int block = 0; block < kBlocks; ++block) {
            vst3test::EventList events;
            if (block == 0) events.NoteOn(0, 0, 69, 1.0f);
            if (synth.Process(kBlock, in, out, &events) != kResultOk) return Report(kNoInstance, "process failed", bundle);
            for (const std::vector<float>& channel : out[0]) peak = Peak(peak, channel);
        }
        synth.Deactivate();
    }
    if (!(peak > kAudible) || !std::isfinite(peak)) return Report(kSilent, "silent (peak " + std::to_string(peak) + ")", bundle);
    return Report(kPlayed, "played", bundle);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string format = argc == 3 ? argv[1] : "";
    if (format != "vst2" && format != "vst3") {
        std::fprintf(stderr, "usage: qv-install-play-check vst2 <library.so> | vst3 <bundle.vst3>\n");
        return kUsage;
    }
    const std::string patch = testsupport::BuildVoicePatch(kRate, true, 6.0f, -4.0f);
    return format == "vst2" ? PlayVst2(argv[2], patch) : PlayVst3(argv[2], patch);
}
