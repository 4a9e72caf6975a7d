// Cost of the FM, Compact, Stack, Rez and Pulse generators per sample of one voice at 48 kHz in
// engine blocks of 24: each DSP at rest (initial knobs, nothing connected) and modulated (CV
// inputs moving every block from tables made beforehand; audio-rate FM where the DSP has it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/dsp_bench_support.h"
#include "quillcore4/generators/qc4_compact_vco.h"
#include "quillcore4/generators/qc4_fm_core_operator.h"
#include "quillcore4/generators/qc4_pulse.h"
#include "quillcore4/generators/qc4_rez_oscillator.h"
#include "quillcore4/generators/qc4_stack_vco.h"
#include "quillcore4/generators/qc4_three_op_fm.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr size_t kBlock = 24;
constexpr size_t kTableBlocks = 200;   // 0.1 s of modulation, repeated

std::vector<float> CvTable(float centre, float depth, double cycles) {
    return benchsupport::CvTable(centre, depth, cycles, kTableBlocks);
}

// One audio block written once: a 440 Hz sine at 48 kHz over 24 samples, repeated every block.
struct AudioSource {
    AudioSource() {
        float* y = block.BeginWrite(kBlock);
        for (size_t i = 0; i < kBlock; ++i) y[i] = 5.0f * float(std::sin(6.283185307179586 * 440.0 * double(i) / kRate));
    }
    qc4::OutputBuffer block;
};

// Times the DSP with `setInputs(b)` before each block b of the tables; `output()` keeps the work.
template <class Dsp, class SetInputs, class Output>
void Run(benchmark::State& st, Dsp& dsp, SetInputs setInputs, Output output) {
    benchsupport::RunBlocks(st, dsp, kBlock, kTableBlocks, setInputs, output);
}

// Nothing moves: the knobs as they are, nothing connected.
constexpr auto kAtRest = [](size_t) {};

void BM_FMCoreOperatorAtRest(benchmark::State& st) {
    qc4::FMCoreOperator dsp(kRate);
    dsp.inRatio.value = 1.0f;
    Run(st, dsp, kAtRest, [&] { return dsp.outAudio.samples[0]; });
}
BENCHMARK(BM_FMCoreOperatorAtRest);

void BM_FMCoreOperatorModulated(benchmark::State& st) {
    qc4::FMCoreOperator dsp(kRate);
    AudioSource fm;
    for (qc4::InputBuffer& in : dsp.inFM) in.ReadFrom(&fm.block);
    const std::vector<float> pitch = CvTable(0.0f, 2.0f, 3.0), feedback = CvTable(7.0f, 3.0f, 2.0),
                             depth = CvTable(3.0f, 3.0f, 5.0), cutoff = CvTable(3.0f, 2.0f, 1.0);
    Run(
        st, dsp,
        [&](size_t b) {
            dsp.inFrequency.value = pitch[b];
            dsp.inFeedbackAmount.value = feedback[b];
            for (qc4::InputVar& d : dsp.inFMAmount) d.value = depth[b];
            dsp.inLowPassFM2.value = cutoff[b];
        },
        [&] { return dsp.outAudio.samples[0]; });
    for (qc4::InputBuffer& in : dsp.inFM) in.ReadDefault();
}
BENCHMARK(BM_FMCoreOperatorModulated);

// The initial patch of the module: ratios 4, 2, 1, operator 3 heard, droning.
void SetThreeOpInitialKnobs(qc4::ThreeOpFM& dsp) {
    const float ratios[] = {4.0f, 2.0f, 1.0f};   // indexes of ratios 4, 2, 1 (after 0.5 at 0)
    for (size_t i = 0; i < 3; ++i) dsp.inRatio[i].value = ratios[i];
    dsp.inVolume[2].value = 10.0f;
}

void BM_ThreeOpFMAtRest(benchmark::State& st) {
    qc4::ThreeOpFM dsp(kRate);
    SetThreeOpInitialKnobs(dsp);
    Run(st, dsp, kAtRest, [&] { return dsp.outAudio.samples[0]; });
}
BENCHMARK(BM_ThreeOpFMAtRest);

// Every operator heard and modulated, feedback in the noisy top third, a gate every 0.05 s,
// pitch envelopes running, and audio at each external FM input.
void BM_ThreeOpFMModulated(benchmark::State& st) {
    qc4::ThreeOpFM dsp(kRate);
    SetThreeOpInitialKnobs(dsp);
    AudioSource fm;
    for (qc4::HybridInputBuffer& in : dsp.inExternalFM) in.ReadFrom(&fm.block);
    const std::vector<float> pitch = CvTable(0.0f, 2.0f, 3.0), feedback = CvTable(8.0f, 2.0f, 2.0),
                             volume = CvTable(6.0f, 4.0f, 5.0), algorithm = CvTable(1.5f, 1.5f, 1.0);
    for (size_t i = 0; i < 3; ++i) dsp.inPitchEnvAmount[i].value = 1.0f;
    Run(
        st, dsp,
        [&](size_t b) {
            dsp.inFrequency.value = pitch[b];
            dsp.inAlgorithm.value = algorithm[b];
            dsp.inGate.value = (b % 100) < 50 ? 5.0f : 0.0f;
            for (size_t i = 0; i < 3; ++i) {
                dsp.inFeedbackAmount[i].value = feedback[b];
                dsp.inVolume[i].value = volume[b];
            }
        },
        [&] { return dsp.outAudio.samples[0]; });
    for (qc4::HybridInputBuffer& in : dsp.inExternalFM) in.ReadDefault();
}
BENCHMARK(BM_ThreeOpFMModulated);

void BM_CompactVCOAtRest(benchmark::State& st) {
    qc4::CompactOscillator dsp(kRate);
    Run(st, dsp, kAtRest, [&] { return dsp.outAudio.samples[0]; });
}
BENCHMARK(BM_CompactVCOAtRest);

void BM_CompactVCOModulated(benchmark::State& st) {
    qc4::CompactOscillator dsp(kRate);
    const std::vector<float> pitch = CvTable(0.0f, 2.0f, 3.0), shape = CvTable(5.0f, 5.0f, 2.0),
                             sub = CvTable(5.0f, 5.0f, 5.0), reset = CvTable(0.0f, 5.0f, 20.0);
    Run(
        st, dsp,
        [&](size_t b) {
            dsp.inFrequency.value = pitch[b];
            dsp.inWaveshape.value = shape[b];
            dsp.inSubFM.value = sub[b];
            dsp.inReset.value = reset[b];
        },
        [&] { return dsp.outAudio.samples[0]; });
}
BENCHMARK(BM_CompactVCOModulated);

// The initial knobs stack all seven oscillators: the module's heaviest steady state.
void BM_StackVCOAtRest(benchmark::State& st) {
    qc4::StackVCO dsp(kRate);
    Run(st, dsp, kAtRest, [&] { return dsp.outSaw.samples[0]; });
}
BENCHMARK(BM_StackVCOAtRest);

void BM_StackVCOModulated(benchmark::State& st) {
    qc4::StackVCO dsp(kRate);
    const std::vector<float> pitch = CvTable(0.0f, 2.0f, 3.0), detune = CvTable(5.0f, 5.0f, 2.0),
                             stack = CvTable(8.0f, 2.0f, 5.0);
    Run(
        st, dsp,
        [&](size_t b) {
            dsp.inFrequency.value = pitch[b];
            dsp.inDetune.value = detune[b];
            dsp.inStackAmount.value = stack[b];
        },
        [&] { return dsp.outSaw.samples[0]; });
}
BENCHMARK(BM_StackVCOModulated);

void BM_RezOscillatorAtRest(benchmark::State& st) {
    qc4::RezOscillator dsp(kRate);
    Run(st, dsp, kAtRest, [&] { return dsp.outRez.samples[0]; });
}
BENCHMARK(BM_RezOscillatorAtRest);

void BM_RezOscillatorModulated(benchmark::State& st) {
    qc4::RezOscillator dsp(kRate);
    const std::vector<float> pitch = CvTable(0.0f, 2.0f, 3.0), pd = CvTable(5.0f, 5.0f, 2.0),
                             rez = CvTable(1.0f, 3.0f, 5.0), fm = CvTable(5.0f, 5.0f, 7.0);
    Run(
        st, dsp,
        [&](size_t b) {
            dsp.inFrequency.value = pitch[b];
            dsp.inPhaseDistortion.value = pd[b];
            dsp.inRezFrequency.value = rez[b];
            dsp.inRezFM.value = fm[b];
        },
        [&] { return dsp.outRez.samples[0]; });
}
BENCHMARK(BM_RezOscillatorModulated);

void BM_PulseAtRest(benchmark::State& st) {
    qc4::Pulse dsp(kRate);
    Run(st, dsp, kAtRest, [&] { return dsp.outLP.samples[0]; });
}
BENCHMARK(BM_PulseAtRest);

// A trigger every 10 blocks, gain and cutoff moving.
void BM_PulseModulated(benchmark::State& st) {
    qc4::Pulse dsp(kRate);
    const std::vector<float> gain = CvTable(5.0f, 5.0f, 3.0), cutoff = CvTable(2.0f, 3.0f, 2.0);
    Run(
        st, dsp,
        [&](size_t b) {
            dsp.inFilterGain.value = gain[b];
            dsp.inCutoff.value = cutoff[b];
            dsp.inTrig.value = (b % 10) < 5 ? 5.0f : 0.0f;
        },
        [&] { return dsp.outLP.samples[0]; });
}
BENCHMARK(BM_PulseModulated);

}  // namespace
