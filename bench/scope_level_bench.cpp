// The scopes' and the level meter's cost on the audio thread: the capture engine per sample in
// its running states (a display taking every frame), as the micro scope uses it, the level meter
// per sample, an engine block of a patch with an Oscilloscope whose panel is shown, hidden, or
// absent (the hidden one costs its tap only), and the memory of one Oscilloscope of 88 voices at
// 96 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "dsp_bench_support.h"
#include "modules/catalogue.h"
#include "modules/visualizers/level.h"
#include "modules/visualizers/oscilloscope.h"
#include "quillcore4/visualizers/qc4_level.h"
#include "quillcore4/visualizers/qc4_oscilloscope_dsp.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr size_t kBlock = 256;
constexpr size_t kTableBlocks = 64;

std::vector<float> SineTable(double hertz) {
    std::vector<float> v(kBlock * kTableBlocks);
    for (size_t i = 0; i < v.size(); ++i) v[i] = 5.0f * float(std::sin(6.283185307179586 * hertz * double(i) / kRate));
    return v;
}

// Time bases: 1 ms/div (triggered), 0.5 s/div (rolling), 10 µs/div (XY).
void BM_OscilloscopeCapture(benchmark::State& st) {
    const float timeBases[] = {0.001f, 0.5f, 1e-5f};
    const float timeBase = timeBases[st.range(0)];
    auto engine = std::make_unique<kiv::OscilloscopeDSP>();
    engine->Init(kRate);
    engine->SetWidth(199);
    engine->SetHeight(103);
    const std::vector<float> one = SineTable(220.0), two = SineTable(330.0);
    size_t b = 0;
    for (auto _ : st) {
        const float* x = one.data() + b * kBlock;
        engine->ProcessBlock(unsigned(kBlock), x, two.data() + b * kBlock, x, 1, false, true, 2.5f, 2.5f, true, 0.0f,
                             timeBase, 0.0f, 0.0f);
        // A display takes a frame about every 30 ms (every sixth block).
        if (b % 6 == 0) engine->ClearFrameReady();
        benchmark::DoNotOptimize(engine->GetFrameRing().GetWriteIndex());
        b = b + 1 == kTableBlocks ? 0 : b + 1;
    }
    benchsupport::ReportPerSample(st, kBlock);
}
BENCHMARK(BM_OscilloscopeCapture)->ArgName("triggered_rolling_xy")->Arg(0)->Arg(1)->Arg(2);

// The micro scope's use: one channel (AC coupled, the costlier case) triggering itself through the
// external source, one division across 80 columns; 10 ms (triggered) and 1 s (rolling).
void BM_MicroScopeCapture(benchmark::State& st) {
    const float timeBase = st.range(0) == 0 ? 0.01f : 1.0f;
    auto engine = std::make_unique<kiv::OscilloscopeDSP>();
    engine->Init(kRate);
    engine->EnableTriggerFallback();
    engine->SetRollThreshold(0.501f);
    engine->SetWidth(80);
    engine->SetHeight(79);
    engine->SetHorizontalDivisions(1);
    engine->SetVerticalDivisions(4);
    const std::vector<float> one = SineTable(220.0);
    size_t b = 0;
    for (auto _ : st) {
        const float* x = one.data() + b * kBlock;
        engine->ProcessBlock(unsigned(kBlock), x, nullptr, x, kiv::OscilloscopeDSP::kTriggerExternal, true, false, 2.5f,
                             2.5f, true, 0.0f, timeBase, 0.0f, 0.0f);
        if (b % 6 == 0) engine->ClearFrameReady();
        benchmark::DoNotOptimize(engine->GetFrameRing().GetWriteIndex());
        b = b + 1 == kTableBlocks ? 0 : b + 1;
    }
    benchsupport::ReportPerSample(st, kBlock);
}
BENCHMARK(BM_MicroScopeCapture)->ArgName("triggered_rolling")->Arg(0)->Arg(1);

void BM_LevelCapture(benchmark::State& st) {
    qc4::Level level(kRate);
    const std::vector<float> sine = SineTable(220.0);
    std::vector<std::unique_ptr<qc4::OutputBuffer>> blocks;
    for (size_t b = 0; b < kTableBlocks; ++b) {
        blocks.push_back(std::make_unique<qc4::OutputBuffer>());
        float* s = blocks.back()->BeginWrite(kBlock);
        for (size_t i = 0; i < kBlock; ++i) s[i] = sine[b * kBlock + i];
    }
    size_t b = 0;
    for (auto _ : st) {
        level.inSignal.ReadFrom(blocks[b].get());
        level.Process(kBlock);
        if (b % 6 == 0) level.RequestReset();
        benchmark::DoNotOptimize(level.ReadRange());
        b = b + 1 == kTableBlocks ? 0 : b + 1;
    }
    level.inSignal.ReadDefault();
    benchsupport::ReportPerSample(st, kBlock);
}
BENCHMARK(BM_LevelCapture);

// A sine into the internal output, as a patch's end would carry it.
class SineDSP : public qc4::ModuleBase {
public:
    explicit SineDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        float* l = left.BeginWrite(n);
        float* r = right.BeginWrite(n);
        for (size_t i = 0; i < n; ++i, phase += 220.0f / kRate) {
            if (phase >= 1.0f) phase -= 1.0f;
            l[i] = r[i] = 5.0f * std::sin(6.2831855f * phase);
        }
    }
    float phase = 0.0f;
    qc4::OutputBuffer left, right;
};

class SineSource : public Quorvelander::ModuleWrapper<SineDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioOutput(&dsp_.left, "outLeft");
        DeclareAudioOutput(&dsp_.right, "outRight");
    }
};

// 0: no scope; 1: a scope whose panel is hidden (it taps, its engine gets nothing); 2: shown.
void BM_PatchWithOscilloscope(benchmark::State& st) {
    using namespace Quorvelander;
    RegisterModuleCatalogue();
    auto* state = new SynthState(kRate, kBlock, false);
    Module* source = CreateModuleVoice<SineSource>(state, nullptr);
    state->InsertModule(source);
    Module* out = ModuleFactory::GetInstance().CreateModule("InternalStereoAudioOut", state, 1);
    state->Connect(source, "outLeft", out, "inAudioLeft");
    state->Connect(source, "outRight", out, "inAudioRight");
    Module* scope = nullptr;
    if (st.range(0) > 0) {
        scope = ModuleFactory::GetInstance().CreateModule("Oscilloscope", state, 1);
        static_cast<QuorvelanderModules::Oscilloscope*>(scope)->SetPanelVisible(st.range(0) == 2);
    }
    size_t b = 0;
    for (auto _ : st) {
        state->ProcessBlock();
        if (scope && ++b % 6 == 0) static_cast<QuorvelanderModules::Oscilloscope*>(scope)->GetEngine()->ClearFrameReady();
    }
    benchsupport::ReportPerSample(st, kBlock);
    for (Module* m : {source, out, scope})
        if (m) m->Release();
    state->Release();
}
BENCHMARK(BM_PatchWithOscilloscope)->ArgName("none_hidden_shown")->Arg(0)->Arg(1)->Arg(2);

// The memory one Oscilloscope of 88 voices takes at 96 kHz: every voice is a module object with a
// capture engine of its own (the engine's size does not depend on the rate).
void BM_OscilloscopeMemory88Voices(benchmark::State& st) {
    using namespace Quorvelander;
    RegisterModuleCatalogue();
    for (auto _ : st) {
        auto* state = new SynthState(96000.0f, kBlock, false);
        Module* scope = ModuleFactory::GetInstance().CreateModule("Oscilloscope", state, qc4::kMaxPolyphony);
        benchmark::DoNotOptimize(scope);
        scope->Release();
        state->Release();
    }
    const double perVoice = double(sizeof(QuorvelanderModules::Oscilloscope) + sizeof(kiv::OscilloscopeDSP));
    st.counters["bytes_per_voice"] = perVoice;
    st.counters["bytes_88_voices"] = perVoice * double(qc4::kMaxPolyphony);
}
BENCHMARK(BM_OscilloscopeMemory88Voices)->Iterations(3);

}  // namespace
