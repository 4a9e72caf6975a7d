// Cost of the modal voices per sample of one voice at 48 kHz in engine blocks of 24: the generic
// exciter, the Ulvex oscillator (71 modes, plus 17 and 4) and the two-channel Ulvex filter, each
// at rest (initial knobs, struck or fed once and left ringing) and modulated (every knob moving
// every block, a trigger every 0.1 s, audio on every input). Inputs come from tables made
// beforehand. The memory of one voice is reported as a counter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/dsp_bench_support.h"
#include "quillcore4/filters/qc4_ulvex_filter.h"
#include "quillcore4/generators/qc4_generic_exciter.h"
#include "quillcore4/generators/qc4_ulvex_oscillator.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr size_t kBlock = 24;
// 200 blocks of 24 samples are 4800 samples, which is 0.1 s at 48 kHz. Control tables hold one
// value per block and audio tables one buffer per block, so a single index b serves them all.
constexpr size_t kTableBlocks = 200;   // 0.1 s of modulation, repeated

// The byte count passed in is a sizeof, so it covers the object itself and not anything it may
// allocate on the heap.
void ReportPerSample(benchmark::State& st, size_t bytes) {
    benchsupport::ReportPerSample(st, kBlock);
    st.counters["bytes_per_voice"] = double(bytes);
}

std::vector<float> CvTable(float centre, float depth, double cycles) {
    return benchsupport::CvTable(centre, depth, cycles, kTableBlocks);
}

// Calls f with a sample index that runs on across blocks, so the signal is continuous inside the
// table: block 3, sample 5 is index 77. It need not join up where the table repeats; sin(0.01 * i)
// does not complete whole cycles in 4800 samples. The caller owns the buffers and must keep them
// alive while an input reads from them.
template <class F>
std::unique_ptr<qc4::OutputBuffer[]> AudioTable(F f) {
    std::unique_ptr<qc4::OutputBuffer[]> blocks(new qc4::OutputBuffer[kTableBlocks]);
    for (size_t b = 0; b < kTableBlocks; ++b) {
        float* y = blocks[b].BeginWrite(kBlock);
        for (size_t i = 0; i < kBlock; ++i) y[i] = f(b * kBlock + i);
    }
    return blocks;
}

void BM_GenericExciterModulated(benchmark::State& st) {
    auto e = std::make_unique<qc4::GenericExciter>(kRate);
    const std::vector<float> freq = CvTable(2.0f, 2.0f, 3.0), colour = CvTable(0.0f, 5.0f, 5.0);
    const auto ext = AudioTable([](size_t i) { return 3.0f * float(std::sin(0.01 * double(i))); });
    e->inMode.value = 1.0f;
    size_t b = 0;
    for (auto _ : st) {
        e->inFrequency.value = freq[b];
        e->inColor.value = colour[b];
        // High for the first 20 of 200 blocks, 10 ms, then low for 90 ms. The low stretch gives
        // each round of the table a fresh rising edge.
        e->inTrigOrEnv.value = b < 20 ? 5.0f : 0.0f;
        e->inExternalSignal.ReadFrom(&ext[b]);
        e->Process(kBlock);
        benchmark::DoNotOptimize(e->output.samples[0]);
        b = (b + 1) % kTableBlocks;
    }
    // The table was declared after the exciter and is therefore destroyed before it. Detaching the
    // input first keeps the exciter from holding a pointer to freed buffers.
    e->inExternalSignal.ReadDefault();
    ReportPerSample(st, sizeof(qc4::GenericExciter));
}
BENCHMARK(BM_GenericExciterModulated);

// Density 10 (71 modes), 2.2857144 (17), 0.42857146 (4).
void BM_UlvexOscillatorAtRest(benchmark::State& st) {
    auto v = std::make_unique<qc4::UlvexOscillator>(kRate);
    v->resonator.inObject.value = 6.0f;
    v->inDecay.value = 9.0f;
    // Benchmark arguments are integers, so the density is passed in millionths: 2285714 becomes
    // 2.285714.
    v->resonator.inModeCount.value = float(st.range(0)) / 1e6f;
    // The strike goes into one block processed before timing starts. The input then stays at 5, so
    // no new rising edge occurs in the loop and the timed blocks hold the ringing only.
    v->exciter.inTrigOrEnv.value = 5.0f;
    v->Process(kBlock);
    for (auto _ : st) {
        v->Process(kBlock);
        benchmark::DoNotOptimize(v->limiter.outputs[0].samples[0]);
    }
    ReportPerSample(st, sizeof(qc4::UlvexOscillator));
}
BENCHMARK(BM_UlvexOscillatorAtRest)->Arg(10000000)->Arg(2285714)->Arg(428571);

void BM_UlvexOscillatorModulated(benchmark::State& st) {
    auto v = std::make_unique<qc4::UlvexOscillator>(kRate);
    v->resonator.inModeCount.value = float(st.range(0)) / 1e6f;
    // The tables differ in their last argument, so the inputs do not all move in step and the
    // combinations of settings vary over the round.
    const std::vector<float> pitch = CvTable(0.0f, 2.0f, 3.0), object = CvTable(5.0f, 5.0f, 2.0),
                             position = CvTable(5.0f, 5.0f, 5.0), material = CvTable(-2.5f, 3.0f, 7.0),
                             tone = CvTable(0.0f, 5.0f, 1.0), decay = CvTable(9.0f, 4.0f, 4.0);
    size_t b = 0;
    for (auto _ : st) {
        v->inFrequency.value = pitch[b];
        v->resonator.inObject.value = object[b];
        v->resonator.inPosition.value = position[b];
        v->resonator.inDamping.value = material[b];
        v->resonator.inTilt.value = tone[b];
        v->inDecay.value = decay[b];
        // High for one block per round, since b runs from 0 to 199. The 200 is written out
        // separately from kTableBlocks: with a table of 300 blocks, b = 0 and b = 200 would both
        // strike, at uneven distances.
        v->exciter.inTrigOrEnv.value = b % 200 == 0 ? 5.0f : 0.0f;
        v->Process(kBlock);
        benchmark::DoNotOptimize(v->limiter.outputs[0].samples[0]);
        b = (b + 1) % kTableBlocks;
    }
    ReportPerSample(st, sizeof(qc4::UlvexOscillator));
}
BENCHMARK(BM_UlvexOscillatorModulated)->Arg(10000000)->Arg(2285714)->Arg(428571);

void BM_UlvexFilterAtRest(benchmark::State& st) {
    auto f = std::make_unique<qc4::StereoUlvexFilter>(kRate);
    f->inObject.value = 6.0f;
    f->inDamping.value = -5.0f;
    f->inPitch.value = 1.0f;
    // Nothing is bound to the channel inputs and no setting changes in the loop, which leaves the
    // cost of the filter with steady knobs.
    for (auto _ : st) {
        f->Process(kBlock);
        benchmark::DoNotOptimize(f->channels[1].output.samples[0]);
    }
    ReportPerSample(st, sizeof(qc4::StereoUlvexFilter));
}
BENCHMARK(BM_UlvexFilterAtRest);

void BM_UlvexFilterModulated(benchmark::State& st) {
    auto f = std::make_unique<qc4::StereoUlvexFilter>(kRate);
    f->inDamping.value = -5.0f;
    const std::vector<float> cutoff = CvTable(1.0f, 3.0f, 3.0), q = CvTable(7.0f, 6.0f, 2.0),
                             object = CvTable(5.0f, 5.0f, 5.0), gain = CvTable(0.0f, 3.0f, 7.0);
    // A near-square wave with a period of 301 samples, 150 at -5 and 151 at 5, about 159 Hz. The
    // right channel gets a sine, so the two channels work on different signals.
    const auto left = AudioTable([](size_t i) { return (i % 301) < 150 ? -5.0f : 5.0f; });
    const auto right = AudioTable([](size_t i) { return 5.0f * float(std::sin(0.03 * double(i))); });
    size_t b = 0;
    for (auto _ : st) {
        f->inPitch.value = cutoff[b];
        f->inResonance.value = q[b];
        f->inObject.value = object[b];
        f->inInputGain.value = gain[b];
        // The output gain mirrors the input gain, so both change every block in opposite
        // directions: an input setting of 3 goes with an output setting of -3.
        f->inOutputGain.value = -gain[b];
        // Each buffer holds one block only, so both inputs must be pointed at the next one before
        // every Process.
        f->channels[0].input.ReadFrom(&left[b]);
        f->channels[1].input.ReadFrom(&right[b]);
        f->Process(kBlock);
        benchmark::DoNotOptimize(f->channels[1].output.samples[0]);
        b = (b + 1) % kTableBlocks;
    }
    // Both inputs are detached here because left and right are destroyed before the filter that
    // reads from them.
    f->channels[0].input.ReadDefault();
    f->channels[1].input.ReadDefault();
    ReportPerSample(st, sizeof(qc4::StereoUlvexFilter));
}
BENCHMARK(BM_UlvexFilterModulated);

}  // namespace
