// Cost per sample of one voice, at 48 kHz in engine blocks of 24, of the three-band splitter, the
// equaliser band, the comb and tube filters and the tube oscillator: at rest (fixed knobs, noise
// on the signal inputs) and modulated (every knob moving every block, audio-rate FM where there is
// an FM input, the resonators retuned every block).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "modules/filters/tube_filter.h"
#include "quillcore4/filters/qc4_comb_filter.h"
#include "quillcore4/filters/qc4_eq_filter.h"
#include "quillcore4/filters/qc4_three_band_splitter.h"
#include "quillcore4/generators/qc4_tube_oscillator.h"

#include "bench/dsp_bench_rig.h"

namespace {

constexpr float kRate = qvbench::kBenchRate;
constexpr size_t kBlock = qvbench::kBenchBlock;

using qvbench::Sweep;
template <class Dsp>
using Bench = qvbench::DspBench<Dsp>;

void BM_ThreeBandSplitter(benchmark::State& st) {
    Bench<qc4::ThreeBandSplitter<2>> b;
    auto& d = *b.dsp;
    b.Wire(d.in[0], 5.0f);
    b.Wire(d.in[1], 5.0f);
    if (st.range(0) != 0) b.sweeps = {{&d.lowMid, -4.7f, 6.39f}, {&d.midHigh, -4.7f, 6.39f}};
    b.Run(st);
}
BENCHMARK(BM_ThreeBandSplitter)->ArgName("modulated")->Arg(0)->Arg(1);

void BM_EqFilter(benchmark::State& st) {
    Bench<qc4::EqFilter<2>> b;
    auto& d = *b.dsp;
    b.Wire(d.in[0], 5.0f);
    b.Wire(d.in[1], 5.0f);
    d.gain.value = 3.0f;
    if (st.range(0) != 0) {
        b.Wire(d.fm, 5.0f);
        b.sweeps = {{&d.cutoff, -4.0f, 6.0f}, {&d.q, -3.3f, 5.6f}, {&d.gain, -4.9f, 4.9f}, {&d.outputGain, -3.3f, 3.3f}};
    }
    b.Run(st);
}
BENCHMARK(BM_EqFilter)->ArgName("modulated")->Arg(0)->Arg(1);

void BM_CombFilter(benchmark::State& st) {
    Bench<qc4::CombFilter<2>> b;
    auto& d = *b.dsp;
    b.Wire(d.in[0], 5.0f);
    b.Wire(d.in[1], 5.0f);
    d.topology.value = 1.0f;
    d.frequency.value = 1.0f;
    if (st.range(0) != 0)
        b.sweeps = {{&d.frequency, -4.0f, 6.0f}, {&d.frequencyFine, -5.0f, 5.0f}, {&d.amount, -5.0f, 5.0f},
                    {&d.outputTrim, -3.3f, 3.3f}};
    b.Run(st);
}
BENCHMARK(BM_CombFilter)->ArgName("modulated")->Arg(0)->Arg(1);

void BM_TubeFilter(benchmark::State& st) {
    Bench<qc4::TubeFilter<2, &QuorvelanderModules::TubeFilterClipper>> b;
    auto& d = *b.dsp;
    b.Wire(d.in[0], 5.0f);
    b.Wire(d.in[1], 5.0f);
    d.frequency.value = 1.0f;
    d.decay.value = -2.6438563f;
    d.tone.value = 3.0f;
    if (st.range(0) != 0)
        b.sweeps = {{&d.frequency, -4.0f, 6.0f}, {&d.decay, -6.6f, 5.3f}, {&d.tone, -2.0f, 8.0f},
                    {&d.outputTrim, -3.3f, 3.3f}};
    b.Run(st);
}
BENCHMARK(BM_TubeFilter)->ArgName("modulated")->Arg(0)->Arg(1);

// The voice struck every 0.1 s by a trigger (at rest: only the first strike), its loop ringing,
// the limiter reading its output. Memory per voice: the object and its one-second line.
void BM_TubeOscillator(benchmark::State& st) {
    const bool modulated = st.range(0) != 0;
    std::unique_ptr<qc4::TubeOscillator> osc(new qc4::TubeOscillator(kRate));
    std::vector<Sweep> sweeps;
    if (modulated)
        sweeps = {{&osc->inFrequency, -2.0f, 2.0f},   {&osc->inFrequencyFine, -5.0f, 5.0f},
                  {&osc->inDecay, -3.3f, 7.6f},       {&osc->resonator.tone, -2.0f, 8.0f},
                  {&osc->inModularPitch, -1.0f, 1.0f}, {&osc->resonator.outputTrim, -3.3f, 3.3f}};
    uint64_t block = 0;
    for (auto _ : st) {
        osc->exciter.inTrigOrEnv.value = (modulated ? block % 200 == 1 : block == 1) ? 10.0f : 0.0f;
        for (size_t k = 0; k < sweeps.size(); ++k) sweeps[k].Set(block, k);
        osc->Process(kBlock);
        benchmark::DoNotOptimize(osc->limiter.outputs[0].samples[0]);
        ++block;
    }
    qvbench::ReportPerVoiceSample(st);
    st.counters["bytes_per_voice"] = double(sizeof(qc4::TubeOscillator) + osc->resonator.delay.LineBytes());
}
BENCHMARK(BM_TubeOscillator)->ArgName("modulated")->Arg(0)->Arg(1);

}  // namespace
