// The playable voice (Keyboard -> Classic VCO -> Ladder -> VCA <- ADSR -> Output) through the
// engine at 48 kHz with 512-frame host blocks. One iteration renders one second of audio, so the
// time per iteration in milliseconds divided by 10 is the percentage of one core.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/synth.h"
#include "modules/catalogue.h"

namespace {

using namespace Quorvelander;

std::string VoicePatch(bool poly) {
    RegisterModuleCatalogue();
    Document d(48000.0,
               std::string("{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, polyphonic = ") +
                   (poly ? "true" : "false") + ", racks = {}, connections = {}}",
               nullptr, Synth::Product());
    SynthState& s = d.GetSynthState();
    Module* keyboard = d.FindTopRackModule("MpeMasterMidiToCV");
    Module* vco = d.CreateModule("ClassicVCO", 1, -1, nullptr, nullptr);
    Module* ladder = d.CreateModule("LadderFilter2ChV2", 1, -1, nullptr, nullptr);
    Module* vca = d.CreateModule("VCA2Ch", 1, -1, nullptr, nullptr);
    Module* adsr = d.CreateModule("ADSRv2", 2, -1, nullptr, nullptr);
    s.Connect(keyboard, "outPitch", vco, "inModularPitch");
    s.Connect(vco, "outSaw", ladder, "inAudio1");
    s.Connect(ladder, "outFilter24_1", vca, "inSignal1");
    s.Connect(adsr, "outEnvelope", vca, "inAmplitude1");
    s.Connect(keyboard, "outGate", adsr, "inGate");
    s.Connect(vca, "outSignal1", d.GetOutputModule(), "inAudio1");
    ladder->SetInputValue("inCutoff", 3.0f);
    adsr->SetInputValue("inSustain", 10.0f);
    return d.SerializeToString();
}

void BM_VoicePatchSecondOfAudio(benchmark::State& st) {
    const int notes = int(st.range(0));
    Synth engine;
    engine.Initialize(48000.0f);
    std::string text = VoicePatch(notes > 1), message;
    engine.DoSpecialRequest(2400, &text, &message);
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
BENCHMARK(BM_VoicePatchSecondOfAudio)->Arg(1)->Arg(8)->ArgName("notes")->Unit(benchmark::kMillisecond);

}  // namespace
