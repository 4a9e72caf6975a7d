// Cost of the audio generators per sample of one voice at 48 kHz in engine blocks of 24: each DSP
// at rest (initial knobs, no input connected, every output read) and with every input modulated
// (CV inputs moving every block, audio-rate FM and a hard-sync square). Inputs come from tables
// made beforehand.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/dsp_bench_support.h"
#include "quillcore4/generators/qc4_classic_vco.h"
#include "quillcore4/generators/qc4_noise_source.h"
#include "quillcore4/generators/qc4_random_source.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr size_t kBlock = 24;
constexpr size_t kTableBlocks = 200;   // 0.1 s of modulation, repeated

void ReportPerSample(benchmark::State& st) { benchsupport::ReportPerSample(st, kBlock); }

std::vector<float> CvTable(float centre, float depth, double cycles) {
    return benchsupport::CvTable(centre, depth, cycles, kTableBlocks);
}

// Times the DSP with `setInputs(b)` before each block b of the tables; `output()` keeps the work.
template <class Dsp, class SetInputs, class Output>
void Run(benchmark::State& st, Dsp& dsp, SetInputs setInputs, Output output) {
    benchsupport::RunBlocks(st, dsp, kBlock, kTableBlocks, setInputs, output);
}

// Nothing moves: the knobs as they are, nothing connected.
constexpr auto kAtRest = [](size_t) {};

// Blocks of audio for an input, from a function of the sample index.
template <class F>
std::unique_ptr<qc4::OutputBuffer[]> AudioTable(F f) {
    std::unique_ptr<qc4::OutputBuffer[]> blocks(new qc4::OutputBuffer[kTableBlocks]);
    for (size_t b = 0; b < kTableBlocks; ++b) {
        float* y = blocks[b].BeginWrite(kBlock);
        for (size_t i = 0; i < kBlock; ++i) y[i] = f(b * kBlock + i);
    }
    return blocks;
}

// Holds a reader on each of the oscillator's five outputs, so that every waveform is computed.
struct ReadEveryOutput {
    explicit ReadEveryOutput(qc4::ClassicOscillator& vco) {
        qc4::OutputBuffer* outs[5] = {&vco.outSine, &vco.outTri, &vco.outSaw, &vco.outRect, &vco.outSub};
        for (size_t i = 0; i < 5; ++i) readers[i].ReadFrom(outs[i]);
    }
    ~ReadEveryOutput() {
        for (qc4::InputBuffer& r : readers) r.ReadDefault();
    }
    qc4::InputBuffer readers[5];
};

void BM_ClassicOscillatorAtRest(benchmark::State& st) {
    qc4::ClassicOscillator vco(kRate);
    ReadEveryOutput all(vco);
    Run(st, vco, kAtRest, [&] { return vco.outSaw.samples[0]; });
}
BENCHMARK(BM_ClassicOscillatorAtRest);

void BM_ClassicOscillatorModulated(benchmark::State& st) {
    qc4::ClassicOscillator vco(kRate);
    ReadEveryOutput all(vco);
    const std::vector<float> pitch = CvTable(1.0f, 2.0f, 3.0), fine = CvTable(0.0f, 5.0f, 5.0),
                             hertz = CvTable(0.0f, 5.0f, 7.0), width = CvTable(5.0f, 4.5f, 2.0),
                             amount = CvTable(5.0f, 5.0f, 1.0), modular = CvTable(0.0f, 1.0f, 11.0);
    const auto fm = AudioTable([](size_t i) { return 5.0f * float(std::sin(0.05 * double(i))); });
    const auto sync = AudioTable([](size_t i) { return (i % 331) < 160 ? -5.0f : 5.0f; });
    Run(
        st, vco,
        [&](size_t b) {
            vco.inFrequency.value = pitch[b];
            vco.inFrequencyFine.value = fine[b];
            vco.inFrequencyHertz.value = hertz[b];
            vco.inPulseWidth.value = width[b];
            vco.inFMAmount.value = amount[b];
            vco.inModularPitch.value = modular[b];
            vco.inFM.ReadFrom(&fm[b]);
            vco.inHardSync.ReadFrom(&sync[b]);
        },
        [&] { return vco.outSaw.samples[0]; });
    vco.inFM.ReadDefault();
    vco.inHardSync.ReadDefault();
}
BENCHMARK(BM_ClassicOscillatorModulated);

// The oscillator as a voice uses it: the saw read by one consumer, the other four outputs
// unwired. steady: 1 lets samples with unwired sync and FM skip reading them, 0 reads every one.
void BM_ClassicOscillatorOneOutputRead(benchmark::State& st) {
    qc4::ClassicOscillator vco(kRate);
    vco.shortcutSteadyIncrement = st.range(0) != 0;
    qc4::InputBuffer reader;
    reader.ReadFrom(&vco.outSaw);
    vco.inFrequency.value = 0.5f;
    Run(st, vco, kAtRest, [&] { return vco.outSaw.samples[0]; });
    reader.ReadDefault();
}
BENCHMARK(BM_ClassicOscillatorOneOutputRead)->ArgName("steady")->Arg(1)->Arg(0);

// Eight voices of a held chord, each reading its saw: one after another (side_by_side: 0) or
// through ProcessVoices, which pairs their loops. ns_per_sample is per voice.
void BM_ClassicOscillatorChordVoices(benchmark::State& st) {
    constexpr size_t kVoices = 8;
    std::vector<std::unique_ptr<qc4::ClassicOscillator>> voices;
    std::vector<qc4::ClassicOscillator*> dsps;
    std::unique_ptr<qc4::InputBuffer[]> readers(new qc4::InputBuffer[kVoices]);
    for (size_t v = 0; v < kVoices; ++v) {
        voices.push_back(std::make_unique<qc4::ClassicOscillator>(kRate));
        voices.back()->inFrequency.value = 0.25f * float(v);
        readers[v].ReadFrom(&voices.back()->outSaw);
        dsps.push_back(voices.back().get());
    }
    const bool sideBySide = st.range(0) != 0;
    for (auto _ : st) {
        if (sideBySide) {
            qc4::ClassicOscillator::ProcessVoices(dsps.data(), kVoices, kBlock);
        } else {
            for (qc4::ClassicOscillator* d : dsps) d->Process(kBlock);
        }
        benchmark::DoNotOptimize(voices.back()->outSaw.samples[0]);
    }
    benchsupport::ReportPerSample(st, kBlock * kVoices);
    for (size_t v = 0; v < kVoices; ++v) readers[v].ReadDefault();
}
BENCHMARK(BM_ClassicOscillatorChordVoices)->ArgName("side_by_side")->Arg(0)->Arg(1);

void BM_NoiseSourceAtRest(benchmark::State& st) {
    qc4::NoiseSource noise(kRate);
    Run(st, noise, kAtRest, [&] { return noise.outNoise.samples[0]; });
}
BENCHMARK(BM_NoiseSourceAtRest);

void BM_NoiseSourceModulated(benchmark::State& st) {
    qc4::NoiseSource noise(kRate);
    // Low-pass frequencies below 19999 Hz, so both audio filters run.
    const std::vector<float> hp = CvTable(0.0f, 4.0f, 3.0), hpQ = CvTable(2.0f, 3.0f, 5.0),
                             lp = CvTable(2.0f, 3.0f, 2.0), lpQ = CvTable(2.0f, 3.0f, 7.0),
                             density = CvTable(7.0f, 3.0f, 1.0), level = CvTable(0.0f, 3.0f, 4.0);
    Run(
        st, noise,
        [&](size_t b) {
            noise.inHighpassFreq.value = hp[b];
            noise.inHighpassQ.value = hpQ[b];
            noise.inLowpassFreq.value = lp[b];
            noise.inLowpassQ.value = lpQ[b];
            noise.inDensity.value = density[b];
            noise.inOutputLevel.value = level[b];
        },
        [&] { return noise.outNoise.samples[0]; });
}
BENCHMARK(BM_NoiseSourceModulated);

// The random source alone, ticked once per sample as its owners do.
void BM_RandomSourceTick(benchmark::State& st) {
    qc4::RandomSource rs;
    rs.Init(kRate, -5.0f, 5.0f, 5489);
    for (auto _ : st) {
        for (size_t i = 0; i < kBlock; ++i) {
            rs.Tick();
            benchmark::DoNotOptimize(rs.held);
        }
    }
    ReportPerSample(st);
}
BENCHMARK(BM_RandomSourceTick);

}  // namespace
