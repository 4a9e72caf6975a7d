// Cost of the spectrum analyser on the audio thread: the capture's push (mix, DC blocker, ring
// write) per sample at 48 and 96 kHz, and one engine block of a patch whose only sink is the
// analyser tapping the final output, against the same patch without it (what a hidden panel
// leaves: the tap and the push). The memory of one analyser of 88 voices at 96 kHz is a counter
// of its own run. Counters give ns per sample.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/visualizers/spectrum_analyzer.h"
#include "quillcore4/visualizers/qc4_fft_capture.h"

namespace {

constexpr size_t kBlock = 256;

void SpectrumCapturePush(benchmark::State& st) {
    const float rate = float(st.range(0));
    qc4::SpectrumAnalyzer dsp(rate);
    qc4::OutputBuffer left, right;
    float* l = left.BeginWrite(kBlock);
    float* r = right.BeginWrite(kBlock);
    for (size_t i = 0; i < kBlock; ++i) {
        l[i] = 20.0f * float(std::sin(0.13 * double(i)));
        r[i] = 0.5f * l[i];
    }
    dsp.inLeft.ReadFrom(&left);
    dsp.inRight.ReadFrom(&right);
    for (auto _ : st) {
        dsp.Process(kBlock);
        benchmark::DoNotOptimize(dsp.ring.WriteIndex());
    }
    const double samples = double(st.iterations()) * double(kBlock);
    st.counters["ns_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.SetItemsProcessed(int64_t(samples));
}
BENCHMARK(SpectrumCapturePush)->Arg(48000)->Arg(96000);

// A sine into the internal output, with or without an uncabled analyser tapping it.
void EngineBlockWithAnalyzer(benchmark::State& st) {
    const bool withAnalyzer = st.range(0) != 0;
    Quorvelander::RegisterModuleCatalogue();
    auto* state = new Quorvelander::SynthState(48000.0f, kBlock, false);
    Quorvelander::ModuleFactory& factory = Quorvelander::ModuleFactory::GetInstance();
    std::vector<Quorvelander::Module*> owned;
    Quorvelander::Module* vco = factory.CreateModule("ClassicVCO", state, 1);
    Quorvelander::Module* out = factory.CreateModule(Quorvelander::kInternalStereoAudioOutType, state, 1);
    owned = {vco, out};
    state->Connect(vco, "outSine", out, "inAudioLeft");
    state->Connect(vco, "outSine", out, "inAudioRight");
    if (withAnalyzer) owned.push_back(factory.CreateModule("SpectrumAnalyzer", state, 1));
    for (int i = 0; i < 8; ++i) state->ProcessBlock();
    for (auto _ : st) state->ProcessBlock();
    const double samples = double(st.iterations()) * double(kBlock);
    st.counters["ns_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (Quorvelander::Module* m : owned) m->Release();
    state->Release();
}
BENCHMARK(EngineBlockWithAnalyzer)->Arg(0)->Arg(1);

// Heap taken by one analyser of 88 voices at 96 kHz (module objects, DSPs and rings).
void SpectrumAnalyzerMemory88Voices96k(benchmark::State& st) {
    Quorvelander::RegisterModuleCatalogue();
    double bytes = 0.0;
    for (auto _ : st) {
        auto* state = new Quorvelander::SynthState(96000.0f, kBlock, false);
        const size_t before = mallinfo2().uordblks;
        Quorvelander::Module* m = Quorvelander::ModuleFactory::GetInstance().CreateModule("SpectrumAnalyzer", state, 88);
        bytes = double(mallinfo2().uordblks - before);
        benchmark::DoNotOptimize(m);
        m->Release();
        state->Release();
    }
    st.counters["MiB"] = bytes / (1024.0 * 1024.0);
    st.counters["KiB_per_voice"] = bytes / 1024.0 / 88.0;
}
BENCHMARK(SpectrumAnalyzerMemory88Voices96k)->Iterations(1);

}  // namespace
