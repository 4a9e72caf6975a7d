// The playable voice (Keyboard -> Classic VCO -> Ladder -> VCA <- ADSR -> Output) through the
// engine at 48 kHz with 512-frame host blocks. One iteration renders one second of audio, so the
// time per iteration in milliseconds divided by 10 is the percentage of one core.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/kiv_dsp_requests.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "tests/support/voice_patch.h"

namespace {

using namespace Quorvelander;

std::string VoicePatch(bool poly) { return testsupport::BuildVoicePatch(48000.0, poly, 3.0f, -4.0f); }

void BM_VoicePatchSecondOfAudio(benchmark::State& st) {
    const int notes = int(st.range(0));
    Synth engine;
    engine.Initialize(48000.0f);
    std::string text = VoicePatch(notes > 1), message;
    engine.DoSpecialRequest(kSpecialRequestDeserializePatch, &text, &message);
    engine.GetRunningDocument()->GetSynthState().SetVoicesSideBySide(st.range(1) != 0);
    std::vector<float> l(512), r(512);
    float* outs[2] = {l.data(), r.data()};
    MidiEventList on;
    for (int i = 0; i < notes; ++i) on.Add(0, 0x90, uint8_t(48 + 3 * i), 100, 0, 0.0f);
    engine.Process(&on, 0, nullptr, outs, 512, 0, 2, nullptr);
    for (auto _ : st) {
        // One second of audio: 94 blocks of 512 frames at 48 kHz.
        for (int b = 0; b < 94; ++b) engine.Process(nullptr, 0, nullptr, outs, 512, 0, 2, nullptr);
    }
    engine.Shutdown();
}
// side_by_side 0: each voice evaluated alone in the pull's order, for comparison.
BENCHMARK(BM_VoicePatchSecondOfAudio)
    ->ArgsProduct({{1, 8}, {1, 0}})
    ->ArgNames({"notes", "side_by_side"})
    ->Unit(benchmark::kMillisecond);

// The 8-voice patch with no note held, once the CPU-time saver has put the voices to sleep, in
// the saver's partial mode (the default: the voice played last keeps being processed, so that
// its state is exact for the next note) and in its full mode (every voice may sleep): the
// difference is what the kept voice costs an idle instance.
void BM_VoicePatchIdleSecondOfAudio(benchmark::State& st) {
    Synth engine;
    engine.Initialize(48000.0f);
    std::string text = VoicePatch(true), message;
    engine.DoSpecialRequest(kSpecialRequestDeserializePatch, &text, &message);
    engine.SetCpuTimeSaverMode(int(st.range(0)));
    std::vector<float> l(512), r(512);
    float* outs[2] = {l.data(), r.data()};
    for (int b = 0; b < 94 * 3; ++b) engine.Process(nullptr, 0, nullptr, outs, 512, 0, 2, nullptr);
    for (auto _ : st) {
        for (int b = 0; b < 94; ++b) engine.Process(nullptr, 0, nullptr, outs, 512, 0, 2, nullptr);
    }
    engine.Shutdown();
}
// Saver modes: 1 partial, 2 full.
BENCHMARK(BM_VoicePatchIdleSecondOfAudio)->Arg(1)->Arg(2)->ArgName("saver_mode")->Unit(benchmark::kMillisecond);

}  // namespace
