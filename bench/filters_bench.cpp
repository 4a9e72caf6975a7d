// Cost of the filter, gate and follower DSPs per sample of one voice, at 48 kHz in engine blocks
// of 24 samples: at rest (fixed knobs, audio through the signal inputs) and with every input
// modulated (knobs moving every block, noise on every audio input including FM).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "quillcore4/envelopes/qc4_envelope_follower.h"
#include "quillcore4/filters/qc4_ladder_filter.h"
#include "quillcore4/envelopes/qc4_lpg.h"
#include "quillcore4/filters/qc4_micro_filter.h"
#include "quillcore4/filters/qc4_state_variable_filter.h"

#include "bench/dsp_bench_rig.h"

namespace {

constexpr float kRate = qvbench::kBenchRate;
constexpr size_t kBlock = qvbench::kBenchBlock;

using qvbench::Sweep;
template <class Dsp>
using Bench = qvbench::DspBench<Dsp>;

void BM_LadderFilter(benchmark::State& st) {
    const bool modulated = st.range(0) != 0;
    Bench<qc4::MultiChannelLadderFilter<2>> b;
    auto& d = *b.dsp;
    b.Wire(d.channels[0].in, 5.0f);
    b.Wire(d.channels[1].in, 5.0f);
    d.emphasis.value = 6.0f;
    if (modulated) {
        b.Wire(d.fm, 5.0f);
        b.sweeps = {{&d.cutoff, -4.0f, 6.0f},      {&d.emphasis, 0.0f, 10.75f}, {&d.drive, 0.0f, 10.0f},
                    {&d.slope, 0.0f, 10.0f},       {&d.fmAmount, 0.0f, 10.0f},  {&d.inputGain, -3.3f, 3.3f},
                    {&d.outputGain, -3.3f, 3.3f}};
    }
    b.Run(st);
}
BENCHMARK(BM_LadderFilter)->ArgName("modulated")->Arg(0)->Arg(1);

// The ladder as a voice uses it: one channel fed, its 24 dB output read, the second channel
// unwired; knobs fixed, emphasis 0 (the voice patch) or 6.
void BM_LadderFilterOneChannel(benchmark::State& st) {
    Bench<qc4::MultiChannelLadderFilter<2>> b;
    auto& d = *b.dsp;
    b.Wire(d.channels[0].in, 5.0f);
    qc4::InputBuffer reader;
    reader.ReadFrom(&d.channels[0].out24);
    d.cutoff.value = 3.0f;
    d.emphasis.value = float(st.range(0));
    b.Run(st);
    reader.ReadDefault();
}
BENCHMARK(BM_LadderFilterOneChannel)->ArgName("emphasis")->Arg(0)->Arg(6);

void BM_StateVariableFilter(benchmark::State& st) {
    const bool modulated = st.range(0) != 0;
    Bench<qc4::MultiChannelStateVariableFilter<2>> b;
    auto& d = *b.dsp;
    b.Wire(d.channels[0].in, 5.0f);
    b.Wire(d.channels[1].in, 5.0f);
    if (modulated) {
        b.Wire(d.fm, 5.0f);
        b.sweeps = {{&d.cutoff, -4.0f, 6.0f},      {&d.q, -3.0f, 7.0f},           {&d.mix, 0.0f, 10.0f},
                    {&d.selfModulation, 0.0f, 10.0f}, {&d.fmAmount, 0.0f, 10.0f}, {&d.inputGain, -3.3f, 3.3f},
                    {&d.outputGain, -3.3f, 3.3f}};
    }
    b.Run(st);
}
BENCHMARK(BM_StateVariableFilter)->ArgName("modulated")->Arg(0)->Arg(1);

template <int M>
void BM_MicroFilter(benchmark::State& st) {
    const bool modulated = st.range(0) != 0;
    Bench<qc4::MicroFilter<2, M>> b;
    auto& d = *b.dsp;
    b.Wire(d.in[0], 5.0f);
    b.Wire(d.in[1], 5.0f);
    d.slope.value = modulated ? 2.0f : 1.0f;
    if (modulated) {
        b.Wire(d.fm, 1.25f);   // the default attenuator: a quarter of a 5 V signal
        b.sweeps = {{&d.cutoff, -4.7f, 6.39f}, {&d.q, -3.3f, 6.6f}, {&d.trim, -3.3f, 3.3f}};
    }
    b.Run(st);
}
BENCHMARK_TEMPLATE(BM_MicroFilter, qc4::microfilter::kLowPass)->ArgName("modulated")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_MicroFilter, qc4::microfilter::kHighPass)->ArgName("modulated")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_MicroFilter, qc4::microfilter::kBandPass)->ArgName("modulated")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_MicroFilter, qc4::microfilter::kNotch)->ArgName("modulated")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_MicroFilter, qc4::microfilter::kAllPass)->ArgName("modulated")->Arg(0)->Arg(1);

void BM_LPG(benchmark::State& st) {
    const bool modulated = st.range(0) != 0;
    Bench<qc4::LPG> b;
    auto& d = *b.dsp;
    b.Wire(d.inSignal1, 5.0f);
    d.inCV1.value = 5.0f;
    if (modulated) {
        b.Wire(d.inSignal2, 5.0f);
        b.sweeps = {{&d.inCV1, 0.0f, 10.0f},       {&d.inCV2, 0.0f, 10.0f},       {&d.inCV1Level, 0.0f, 10.0f},
                    {&d.inCV2Level, 0.0f, 10.0f},  {&d.inBias, 0.0f, 3.0f},       {&d.inPingLevel, 0.0f, 10.0f},
                    {&d.inPingTrig, -2.0f, 6.0f},  {&d.inManualPingTrig, -8.0f, 4.0f}};
    }
    b.Run(st);
}
BENCHMARK(BM_LPG)->ArgName("modulated")->Arg(0)->Arg(1);

void BM_EnvelopeFollower(benchmark::State& st) {
    const bool modulated = st.range(0) != 0;
    Bench<qc4::EnvelopeFollower> b;
    auto& d = *b.dsp;
    b.Wire(d.inSignal[0], 5.0f);
    if (modulated) {
        b.Wire(d.inSignal[1], 5.0f);   // both inputs: the mean of the two is followed
        b.sweeps = {{&d.follower.attack, -10.9f, -1.0f}, {&d.follower.release, -7.6f, 2.3f}, {&d.gain, -3.3f, 3.3f}};
    }
    b.Run(st);
}
BENCHMARK(BM_EnvelopeFollower)->ArgName("modulated")->Arg(0)->Arg(1);

}  // namespace
