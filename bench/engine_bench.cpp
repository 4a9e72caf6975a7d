// Engine overhead: evaluation of a chain of trivial modules, and carrying out queued edits.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/module.h"
#include "core/synth_state.h"

namespace {

using namespace Quorvelander;

class PassDSP : public qc4::ModuleBase {
public:
    explicit PassDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        const float g = level.Read();
        const float* x = in.GetSamples();
        float* y = out.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) y[i] = x[i] * g;
    }
    qc4::InputVar level{this, 1.0f};
    qc4::InputBuffer in;
    qc4::OutputBuffer out;
};

class PassModule : public ModuleWrapper<PassDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareLinearCVInput(&dsp_.level, "inLevel", 0.0f, 1.0f);
        DeclareAudioInput(&dsp_.in, "inAudio");
        DeclareAudioOutput(&dsp_.out, "outAudio");
    }
};

struct Chain {
    Chain(size_t modules, size_t voices) : state(new SynthState(48000.0f, 24, false)) {
        Module* prev = nullptr;
        for (size_t i = 0; i < modules; ++i) {
            Module* m = nullptr;
            for (size_t v = 0; v < voices; ++v) {
                Module* voice = CreateModuleVoice<PassModule>(state, m);
                if (!m) m = voice;
            }
            state->InsertModule(m);
            if (prev) state->Connect(prev, "outAudio", m, "inAudio");
            mods.push_back(m);
            prev = m;
        }
        state->SetRunning(true);
    }
    ~Chain() {
        state->SetRunning(false);
        for (Module* m : mods) m->Release();
        state->Release();
    }
    SynthState* state;
    std::vector<Module*> mods;
};

void BM_EngineBlock(benchmark::State& st) {
    const size_t modules = 100, voices = size_t(st.range(0));
    Chain chain(modules, voices);
    for (auto _ : st) {
        chain.state->TryProcessOperations();
        chain.state->ProcessBlock();
    }
    st.counters["ns_per_module_voice_block"] = benchmark::Counter(
        double(modules * voices) * double(st.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineBlock)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_ProcessOperations1000Connections(benchmark::State& st) {
    Chain chain(1000, 1);
    const size_t n = chain.mods.size();
    for (auto _ : st) {
        st.PauseTiming();
        for (size_t i = 0; i < n; ++i) chain.state->Connect(chain.mods[i], "outAudio", chain.mods[(i + 1) % n], "inLevel");
        st.ResumeTiming();
        kiv::ScopedLock guard(chain.state->GetLock());
        chain.state->ProcessOperations();
    }
}
BENCHMARK(BM_ProcessOperations1000Connections)->Unit(benchmark::kMicrosecond);

}  // namespace
