// Cost of the output effects: one engine block (48 kHz, 24 samples) of a noise source feeding
// one effect, each effect on. A source-only run gives the baseline to subtract.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <random>
#include <vector>

#include "core/module.h"
#include "core/synth_state.h"
#include "modules/effects/output_delay.h"
#include "modules/effects/output_distortion.h"
#include "modules/catalogue.h"
#include "quillcore4/effects/qc4_standard_reverb.h"
#include "core/module_factory.h"

namespace {

using namespace Quorvelander;

constexpr float kBenchRate = 48000.0f;
constexpr size_t kBenchBlock = 24;

// Stereo noise from a precomputed table, so that the source costs next to nothing.
class NoiseDSP : public qc4::ModuleBase {
public:
    explicit NoiseDSP(float rate) : ModuleBase(rate), table_(48000) {
        std::mt19937 engine(1);
        std::uniform_real_distribution<float> dist(-25.0f, 25.0f);
        for (float& x : table_) x = dist(engine);
    }
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        if (silent) {
            out[0].WriteSilence(n);
            out[1].WriteSilence(n);
            return;
        }
        float* l = out[0].BeginWrite(n);
        float* r = out[1].BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            l[i] = table_[position_];
            r[i] = table_[(position_ + 24000) % table_.size()];
            position_ = (position_ + 1) % table_.size();
        }
    }
    qc4::OutputBuffer out[2];
    bool silent = false;   // writes silence instead, as an idle patch feeds its effects

private:
    std::vector<float> table_;
    size_t position_ = 0;
};

class NoiseModule : public ModuleWrapper<NoiseDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioOutput(&dsp_.out[0], "outLeft");
        DeclareAudioOutput(&dsp_.out[1], "outRight");
    }
};

struct EffectChain {
    EffectChain() : state(new SynthState(kBenchRate, kBenchBlock, false)) {
        source = CreateModuleVoice<NoiseModule>(state, nullptr);
        state->InsertModule(source);
    }
    ~EffectChain() {
        state->SetRunning(false);
        if (effect) effect->Release();
        source->Release();
        state->Release();
    }
    template <class M>
    M* Add(const char* inLeft, const char* inRight) {
        M* m = static_cast<M*>(CreateModuleVoice<M>(state, nullptr));
        state->InsertModule(m);
        state->Connect(source, "outLeft", m, inLeft);
        state->Connect(source, "outRight", m, inRight);
        effect = m;
        return m;
    }
    void Start(benchmark::State& st) {
        state->SetRunning(true);
        for (int i = 0; i < 100; ++i) state->ProcessBlock();   // past the fade-ins and ramps
        for (auto _ : st) {
            state->TryProcessOperations();
            state->ProcessBlock();
        }
        // Time per sample, to set beside the per-sample figures of the plug-in benchmarks.
        st.counters["s_per_sample"] = benchmark::Counter(
            double(kBenchBlock), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    SynthState* state;
    Module* source = nullptr;
    Module* effect = nullptr;
};

void BM_SourceOnly(benchmark::State& st) {
    EffectChain chain;
    chain.Start(st);
}
BENCHMARK(BM_SourceOnly)->Unit(benchmark::kNanosecond);

void BM_OutputDelay(benchmark::State& st) {
    EffectChain chain;
    auto* delay = chain.Add<QuorvelanderModules::OutputEffectDelayModule>("inAudioLeft", "inAudioRight");
    delay->SetInputValue("inWet", 5.0f);
    delay->SetInputValue("inOnOff", 10.0f);
    const size_t bytes = delay->dsp().LineMemoryBytes();
    static bool printed = false;
    if (!printed) {
        std::printf("output delay lines at %.0f Hz: %zu bytes (2 x %llu floats)\n", double(kBenchRate), bytes,
                    (unsigned long long)delay->dsp().LineLength());
        printed = true;
    }
    chain.Start(st);
    st.counters["delay_line_bytes"] = double(bytes);
}
BENCHMARK(BM_OutputDelay)->Unit(benchmark::kNanosecond);

void BM_OutputDistortionHighQuality(benchmark::State& st) {
    EffectChain chain;
    auto* distortion = chain.Add<QuorvelanderModules::OutputEffectDistortion>("inAudio1", "inAudio2");
    distortion->SetInputValue("inHighQuality", 10.0f);
    distortion->SetInputValue("inMix", 5.0f);
    distortion->SetInputValue("inOnOff", 10.0f);
    chain.Start(st);
}
BENCHMARK(BM_OutputDistortionHighQuality)->Unit(benchmark::kNanosecond);

// The chorus and the reverb alone, on, half wet, at their other settings as a new patch has them.
void BM_OutputChorus(benchmark::State& st) {
    RegisterModuleCatalogue();
    EffectChain chain;
    Module* chorus = ModuleFactory::GetInstance().CreateModule("OutputEffectChorus", chain.state, 1);
    chain.state->Connect(chain.source, "outLeft", chorus, "inAudioLeft");
    chain.state->Connect(chain.source, "outRight", chorus, "inAudioRight");
    chorus->SetInputValue("inMix", 5.0f);
    chorus->SetInputValue("inOnOff", 10.0f);
    chain.Start(st);
    chorus->Release();
}
BENCHMARK(BM_OutputChorus)->Unit(benchmark::kNanosecond);

void BM_OutputReverb(benchmark::State& st) {
    RegisterModuleCatalogue();
    EffectChain chain;
    Module* reverb = ModuleFactory::GetInstance().CreateModule("OutputEffectReverb", chain.state, 1);
    chain.state->Connect(chain.source, "outLeft", reverb, "inAudioLeft");
    chain.state->Connect(chain.source, "outRight", reverb, "inAudioRight");
    reverb->SetInputValue("inMix", 5.0f);
    reverb->SetInputValue("inOnOff", 10.0f);
    chain.Start(st);
    reverb->Release();
}
BENCHMARK(BM_OutputReverb)->Unit(benchmark::kNanosecond);

// The four output effects chained as in every synth patch, all switched off (as a new patch has
// them), fed noise or silence: what an idle or a dry patch spends on effects nobody hears.
void BM_OutputEffectChainOff(benchmark::State& st) {
    RegisterModuleCatalogue();
    EffectChain chain;
    static_cast<NoiseModule*>(chain.source)->dsp().silent = st.range(0) == 0;
    ModuleFactory& factory = ModuleFactory::GetInstance();
    Module* effects[4] = {factory.CreateModule("OutputEffectDistortion", chain.state, 1),
                          factory.CreateModule("OutputEffectChorus", chain.state, 1),
                          factory.CreateModule("OutputEffectDelay", chain.state, 1),
                          factory.CreateModule("OutputEffectReverb", chain.state, 1)};
    static const char* const ins[4][2] = {{"inAudio1", "inAudio2"},
                                          {"inAudioLeft", "inAudioRight"},
                                          {"inAudioLeft", "inAudioRight"},
                                          {"inAudioLeft", "inAudioRight"}};
    static const char* const outs[4][2] = {{"outAudio1", "outAudio2"},
                                           {"outAudioLeft", "outAudioRight"},
                                           {"outAudioLeft", "outAudioRight"},
                                           {"outAudioLeft", "outAudioRight"}};
    SynthState* s = chain.state;
    s->Connect(chain.source, "outLeft", effects[0], ins[0][0]);
    s->Connect(chain.source, "outRight", effects[0], ins[0][1]);
    for (int k = 1; k < 4; ++k) {
        s->Connect(effects[k - 1], outs[k - 1][0], effects[k], ins[k][0]);
        s->Connect(effects[k - 1], outs[k - 1][1], effects[k], ins[k][1]);
    }
    for (Module* m : effects) m->SetInputValue("inOnOff", 0.0f);
    // Long enough for every effect's memory to empty before the timing starts.
    if (st.range(0) == 0) {
        s->SetRunning(true);
        for (int i = 0; i < 48000 * 12 / int(kBenchBlock); ++i) s->ProcessBlock();
    }
    chain.Start(st);
    for (Module* m : effects) m->Release();
}
BENCHMARK(BM_OutputEffectChainOff)->ArgName("signal")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// The reverb in silence after a sound, at settings whose low cut and damping states sink into
// subnormal numbers (a high low cut, strong damping), with those states flushed or not.
void BM_ReverbSilentTail(benchmark::State& st) {
    qc4::StandardReverb reverb(kBenchRate);
    reverb.flushSubnormals = st.range(0) != 0;
    reverb.inDecay.value = 0.0f;
    reverb.inLowFreqCutoff.value = 2.9f;
    reverb.inHighFreqCutoff.value = 2.0f;
    reverb.inOnOff.value = 10.0f;
    qc4::OutputBuffer input;
    reverb.inAudioLeft.ReadFrom(&input);
    for (int b = 0; b < 100; ++b) {
        float* x = input.BeginWrite(kBenchBlock);
        for (size_t i = 0; i < kBenchBlock; ++i) x[i] = 5.0f;
        reverb.Process(kBenchBlock);
    }
    input.WriteSilence(kBenchBlock);
    for (int b = 0; b < 48000 * 3 / int(kBenchBlock); ++b) reverb.Process(kBenchBlock);
    for (auto _ : st) reverb.Process(kBenchBlock);
    reverb.inAudioLeft.ReadDefault();
}
BENCHMARK(BM_ReverbSilentTail)->ArgName("flush")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// The whole output chain as every synth patch runs it: distortion (high quality), chorus, delay,
// reverb, all on. Also reports what one chain holds in memory (delay lines, reverb rings).
void BM_WholeOutputEffectChain(benchmark::State& st) {
    RegisterModuleCatalogue();
    EffectChain chain;
    ModuleFactory& factory = ModuleFactory::GetInstance();
    const size_t before = mallinfo2().uordblks;
    Module* distortion = factory.CreateModule("OutputEffectDistortion", chain.state, 1);
    Module* chorus = factory.CreateModule("OutputEffectChorus", chain.state, 1);
    Module* delay = factory.CreateModule("OutputEffectDelay", chain.state, 1);
    Module* reverb = factory.CreateModule("OutputEffectReverb", chain.state, 1);
    const size_t bytes = mallinfo2().uordblks - before;
    SynthState* s = chain.state;
    s->Connect(chain.source, "outLeft", distortion, "inAudio1");
    s->Connect(chain.source, "outRight", distortion, "inAudio2");
    s->Connect(distortion, "outAudio1", chorus, "inAudioLeft");
    s->Connect(distortion, "outAudio2", chorus, "inAudioRight");
    s->Connect(chorus, "outAudioLeft", delay, "inAudioLeft");
    s->Connect(chorus, "outAudioRight", delay, "inAudioRight");
    s->Connect(delay, "outAudioLeft", reverb, "inAudioLeft");
    s->Connect(delay, "outAudioRight", reverb, "inAudioRight");
    distortion->SetInputValue("inHighQuality", 10.0f);
    distortion->SetInputValue("inMix", 5.0f);
    delay->SetInputValue("inWet", 5.0f);
    reverb->SetInputValue("inMix", 5.0f);
    chorus->SetInputValue("inMix", 5.0f);
    for (Module* m : {distortion, chorus, delay, reverb}) m->SetInputValue("inOnOff", 10.0f);
    chain.Start(st);
    st.counters["chain_bytes"] = double(bytes);
    for (Module* m : {distortion, chorus, delay, reverb}) m->Release();
}
BENCHMARK(BM_WholeOutputEffectChain)->Unit(benchmark::kNanosecond);

}  // namespace
