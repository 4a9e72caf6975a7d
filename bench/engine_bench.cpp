// Engine overhead: evaluation of a chain of trivial modules, and carrying out queued edits.
//
// BM_EngineBlock evaluates 100 modules in a chain (a smoothed knob input, an audio input, an audio
// output; 24-sample blocks, 0.5 ms at 48 kHz) at 1 and 16 voices. Counters, per module-voice-block:
//   ns_per_module_voice_block        the whole block, the modules' own processing included;
//   dsp_ns_per_module_voice_block    the modules' own processing alone: the same DSP objects run
//                                    directly, in the engine's order, without the engine;
//   engine_ns_per_module_voice_block the difference: what the engine adds (ordering, input
//                                    preparation, ramps, the CPU-time saver's choice, bookkeeping).
#include <benchmark/benchmark.h>

#include <chrono>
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

using Clock = std::chrono::steady_clock;

double NsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void BM_EngineBlock(benchmark::State& st) {
    const size_t modules = 100, voices = size_t(st.range(0));
    Chain chain(modules, voices);
    const Clock::time_point start = Clock::now();
    for (auto _ : st) {
        chain.state->TryProcessOperations();
        chain.state->ProcessBlock();
    }
    const double perModuleVoice = double(modules * voices);
    const double total = NsSince(start) / (double(st.iterations()) * perModuleVoice);

    // The same processing without the engine: each voice's chain in turn, as the engine runs them.
    std::vector<PassDSP*> order;
    for (size_t v = 0; v < voices; ++v)
        for (Module* m : chain.mods) order.push_back(&static_cast<PassModule*>(m->GetVoice(v))->dsp());
    const size_t rounds = std::max<size_t>(size_t(st.iterations()), 100);
    const Clock::time_point dspStart = Clock::now();
    for (size_t r = 0; r < rounds; ++r)
        for (PassDSP* d : order) d->Process(24);
    benchmark::ClobberMemory();
    const double dsp = NsSince(dspStart) / (double(rounds) * perModuleVoice);

    st.counters["ns_per_module_voice_block"] = total;
    st.counters["dsp_ns_per_module_voice_block"] = dsp;
    st.counters["engine_ns_per_module_voice_block"] = total - dsp;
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
