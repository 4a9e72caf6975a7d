// Cost of the stereo delay line, the pitch shifter and the reverberator: one stereo voice at
// 48 kHz in engine blocks of 24 samples, at rest (start values, input silent) and modulated (noise
// in; delay time, feedback and cutoffs, shift and pitch, decay, mix and filters moving every
// block, which keeps coefficients and read ramps being recomputed; the noise is drawn before the
// timing). Memory per voice of the delay and the reverberator at 48 and 96 kHz is reported as
// counters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "quillcore4/blocks/qc4_lagrange.h"
#include "quillcore4/delays/qc4_audio_delay.h"
#include "quillcore4/delays/qc4_pitch_shifter.h"
#include "quillcore4/effects/qc4_standard_reverb.h"

namespace {

constexpr float kBenchRate = 48000.0f;
constexpr size_t kBenchBlock = 24;

using StereoDelay = qc4::AudioDelay<20, 2, qc4::Lagrange4Interpolator>;

// Two channels of noise (or silence) for the inputs. The noise is drawn once into a pool of
// blocks and a modulated run points the inputs at another pool block every engine block, so the
// figures are the DSP's and not the random generator's.
struct StereoSource {
    static constexpr size_t kPool = 64;
    qc4::OutputBuffer silence[2];
    qc4::OutputBuffer pool[kPool];
    qc4::InputBuffer* wired[2] = {};
    size_t next = 0;
    StereoSource() {
        std::mt19937 engine{5};
        std::uniform_real_distribution<float> dist(-5.0f, 5.0f);
        for (qc4::OutputBuffer& b : pool) {
            float* s = b.BeginWrite(kBenchBlock);
            for (size_t i = 0; i < kBenchBlock; ++i) s[i] = dist(engine);
        }
        for (qc4::OutputBuffer& b : silence) {
            float* s = b.BeginWrite(kBenchBlock);
            for (size_t i = 0; i < kBenchBlock; ++i) s[i] = 0.0f;
        }
    }
    // Wires input c of a DSP to this source (silent until the first Fill(true)).
    void Wire(qc4::InputBuffer& in, int c) {
        wired[c] = &in;
        in.ReadFrom(&silence[c]);
    }
    void Fill(bool noise) {
        for (int c = 0; c < 2; ++c) {
            if (!wired[c]) continue;
            wired[c]->ReadFrom(noise ? &pool[(next + size_t(c) * 17) % kPool] : &silence[c]);
        }
        ++next;
    }
};

// A slow sweep between lo and hi, one step per block.
float Sweep(size_t block, size_t period, float lo, float hi) {
    const float x = float(block % period) / float(period);
    return lo + (hi - lo) * (x < 0.5f ? 2.0f * x : 2.0f - 2.0f * x);
}

template <class Dsp, class Bind, class Move>
void Run(benchmark::State& st, Bind bind, Move move) {
    const bool modulated = st.range(0) != 0;
    Dsp dsp(kBenchRate);
    StereoSource source;
    bind(dsp, source);
    size_t block = 0;
    source.Fill(false);
    for (int i = 0; i < 100; ++i) dsp.Process(kBenchBlock);
    for (auto _ : st) {
        if (modulated) {
            source.Fill(true);
            move(dsp, block++);
        }
        dsp.Process(kBenchBlock);
        benchmark::DoNotOptimize(dsp);
    }
    st.counters["ns_per_sample_voice"] = benchmark::Counter(double(st.iterations()) * double(kBenchBlock),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StereoDelay(benchmark::State& st) {
    Run<StereoDelay>(
        st,
        [](StereoDelay& d, StereoSource& s) {
            for (int c = 0; c < 2; ++c) s.Wire(d.inSignal[c], c);
            d.inMix.value = 5.0f;
        },
        [](StereoDelay& d, size_t b) {
            d.inDelayTime.value = Sweep(b, 4000, -6.0f, -2.0f);
            d.inFeedbackAmount.value = 6.0f;
            d.inLowPassCutoff.value = Sweep(b, 1000, 2.0f, 6.0f);
            d.inHighPassCutoff.value = Sweep(b, 1300, -3.0f, 2.0f);
        });
    StereoDelay at48(48000.0f), at96(96000.0f);
    st.counters["bytes_per_voice_48k"] = double(at48.LineBytes());
    st.counters["bytes_per_voice_96k"] = double(at96.LineBytes());
}

void BM_PitchShifter(benchmark::State& st) {
    Run<qc4::PitchShifter<2>>(
        st,
        [](qc4::PitchShifter<2>& d, StereoSource& s) {
            for (int c = 0; c < 2; ++c) s.Wire(d.inAudio[c], c);
        },
        [](qc4::PitchShifter<2>& d, size_t b) {
            d.inShiftAmount.value = Sweep(b, 3000, -2.0f, 2.0f);
            d.inShiftAmountFine.value = Sweep(b, 700, -5.0f, 5.0f);
            // Automatic mode on noise: the detector works on every block.
            d.inInputFrequencyMode.value = 0.0f;
        });
}

void BM_Reverberator(benchmark::State& st) {
    Run<qc4::StandardReverb>(
        st,
        [](qc4::StandardReverb& d, StereoSource& s) {
            s.Wire(d.inAudioLeft, 0);
            s.Wire(d.inAudioRight, 1);
            d.UseAlternateDecayCurve();
        },
        [](qc4::StandardReverb& d, size_t b) {
            d.inDecay.value = Sweep(b, 2000, 0.0f, 10.0f);
            d.inMix.value = Sweep(b, 900, 0.0f, 10.0f);
            d.inEarlyLateBalance.value = Sweep(b, 1100, 0.0f, 10.0f);
            d.inHighFreqCutoff.value = Sweep(b, 1500, 1.0f, 6.3f);
            d.inLowFreqCutoff.value = Sweep(b, 1700, -4.0f, 5.0f);
            d.inEarly1Tune.value = Sweep(b, 800, -5.0f, 5.0f);
        });
    qc4::StandardReverb at48(48000.0f), at96(96000.0f);
    // Six lines of a float and a 64-bit stamp per slot.
    st.counters["bytes_per_voice_48k"] = double(at48.LineSize() * 6 * 12);
    st.counters["bytes_per_voice_96k"] = double(at96.LineSize() * 6 * 12);
}

}  // namespace

BENCHMARK(BM_StereoDelay)->Arg(0)->Arg(1)->ArgName("modulated");
BENCHMARK(BM_PitchShifter)->Arg(0)->Arg(1)->ArgName("modulated");
BENCHMARK(BM_Reverberator)->Arg(0)->Arg(1)->ArgName("modulated");
