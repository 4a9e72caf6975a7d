// Cost of the mixers, sequencers and CV utilities: one voice at 48 kHz in engine blocks of 24
// samples, at rest (inputs standing) and modulated (a new -10..10 V value on every CV input each
// block and a noise block on every audio input), each with its outputs read as audio (a full block)
// and read only by CV inputs (one value per block, where the design computes one). The counters
// give ns per sample and, for the mixers, per sample and channel.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "quillcore4/blocks/qc4_crossfader.h"
#include "quillcore4/cvutil/qc4_a_div_b_by_c.h"
#include "quillcore4/cvutil/qc4_compare.h"
#include "quillcore4/cvutil/qc4_gate_sequencer.h"
#include "quillcore4/cvutil/qc4_multi_inverter.h"
#include "quillcore4/cvutil/qc4_multi_logic.h"
#include "quillcore4/cvutil/qc4_offset_scale.h"
#include "quillcore4/mixers/qc4_mid_side.h"
#include "quillcore4/mixers/qc4_mixer.h"
#include "quillcore4/mixers/qc4_multi_mixer.h"
#include "quillcore4/mixers/qc4_panner.h"
#include "quillcore4/mixers/qc4_stereo_mixer.h"

namespace {

constexpr float kBenchRate = 48000.0f;
constexpr size_t kBenchBlock = 24;

// A power of two, so that reading it costs the runs no division.
constexpr size_t kTableSize = 4096;

const std::vector<float>& Table() {
    static const std::vector<float> table = [] {
        std::vector<float> t(kTableSize);
        std::mt19937 engine(5);
        std::uniform_real_distribution<float> dist(-10.0f, 10.0f);
        for (float& x : t) x = dist(engine);
        return t;
    }();
    return table;
}

// Audio blocks the inputs read: a pool filled once; a modulated run moves every wired input on to
// another block of the pool each engine block (a pointer change, so the figures are the DSP's).
struct Sources {
    static constexpr size_t kPool = 64;
    qc4::OutputBuffer blocks[kPool];
    std::vector<qc4::InputBuffer*> wired;
    Sources() {
        const std::vector<float>& t = Table();
        size_t offset = 0;
        for (qc4::OutputBuffer& b : blocks) {
            float* y = b.BeginWrite(kBenchBlock);
            for (size_t i = 0; i < kBenchBlock; ++i) y[i] = t[(offset + i) & (kTableSize - 1)];
            offset += 101;
        }
    }
    void Wire(qc4::InputBuffer& in) {
        in.ReadFrom(&blocks[wired.size() % kPool]);
        wired.push_back(&in);
    }
    void Move(size_t position) {
        for (size_t k = 0; k < wired.size(); ++k) wired[k]->ReadFrom(&blocks[(position * 7 + k * 13) % kPool]);
    }
};

void Wire(qc4::InputBuffer& in, Sources& s) { s.Wire(in); }
void Read(qc4::OutputBuffer& out, bool audio) { out.readers = audio ? 1 : 0; }

template <class Dsp, class Setup>
void Run(benchmark::State& st, Setup setup, double channels) {
    const bool modulated = st.range(0) != 0, audio = st.range(1) != 0;
    Dsp dsp(kBenchRate);
    Sources sources;
    setup(dsp, sources, audio);
    const std::vector<float>& table = Table();
    size_t position = 0;
    for (int i = 0; i < 100; ++i) dsp.Process(kBenchBlock);
    for (auto _ : st) {
        if (modulated) {
            size_t offset = position;
            for (qc4::InputVar* v = dsp.FirstParameter(); v; v = v->next) {
                v->value = table[offset & (kTableSize - 1)];
                offset += 577;
            }
            sources.Move(position);
            ++position;
        }
        dsp.Process(kBenchBlock);
        benchmark::DoNotOptimize(dsp);
    }
    const double samples = double(st.iterations()) * double(kBenchBlock);
    st.counters["ns_per_sample_voice"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples * channels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <size_t N, bool B>
void MonoMixer(benchmark::State& st) {
    Run<qc4::Mixer<N, B, B>>(
        st,
        [](qc4::Mixer<N, B, B>& m, Sources& s, bool audio) {
            for (auto& in : m.signals) Wire(in, s);
            for (auto& out : m.outputs) Read(out, false);
            Read(m.mix(), audio);
        },
        double(N));
}
void BM_Mixer5(benchmark::State& st) { MonoMixer<5, false>(st); }
void BM_PolarizingMixer5(benchmark::State& st) { MonoMixer<5, true>(st); }
void BM_MiniMixer(benchmark::State& st) { MonoMixer<8, false>(st); }
void BM_DualMixer(benchmark::State& st) {
    Run<qc4::MultiMixer<2, 3>>(
        st,
        [](qc4::MultiMixer<2, 3>& m, Sources& s, bool audio) {
            for (auto& mixer : m.mixers) {
                for (auto& in : mixer.signals) Wire(in, s);
                Read(mixer.mix(), audio);
            }
        },
        6.0);
}
void BM_StereoMix5(benchmark::State& st) {
    using M = qc4::StereoMixer<5, false, false, true>;
    Run<M>(
        st,
        [](M& m, Sources& s, bool audio) {
            for (size_t j = 0; j < 5; ++j) {
                Wire(m.left[j], s);
                if (j % 2 == 0) Wire(m.right[j], s);   // stereo and mono channels
            }
            Read(m.mixL, audio);
            Read(m.mixR, audio);
        },
        5.0);
}
void BM_GateSequencer8(benchmark::State& st) {
    Run<qc4::GateSequencer8>(st, [](qc4::GateSequencer8&, Sources&, bool) {}, 1.0);
}
void BM_GateCVSequencer8(benchmark::State& st) {
    Run<qc4::GateCVSequencer8>(st, [](qc4::GateCVSequencer8&, Sources&, bool) {}, 1.0);
}
void BM_MultiLogic(benchmark::State& st) {
    Run<qc4::MultiLogic>(
        st,
        [](qc4::MultiLogic& m, Sources& s, bool audio) {
            Wire(m.inA, s);
            Wire(m.inB, s);
            for (qc4::OutputBuffer* o : {&m.outAnd, &m.outOr, &m.outXor}) Read(*o, audio);
        },
        1.0);
}
void BM_ADivBByC(benchmark::State& st) { Run<qc4::ADivBByC>(st, [](qc4::ADivBByC&, Sources&, bool) {}, 1.0); }
template <class D>
void SixVariants(benchmark::State& st) {
    Run<D>(
        st,
        [](D& m, Sources& s, bool audio) {
            Wire(m.signal, s);
            for (auto& o : m.outputs) Read(o, audio);
        },
        1.0);
}
void BM_Bias(benchmark::State& st) { SixVariants<qc4::Bias>(st); }
void BM_Scale(benchmark::State& st) { SixVariants<qc4::Scale>(st); }
void BM_MultiInverter(benchmark::State& st) {
    Run<qc4::MultiInverter>(st, [](qc4::MultiInverter& m, Sources& s, bool audio) { if (audio) Wire(m.audioIn, s); },
                            1.0);
}
void BM_Compare(benchmark::State& st) {
    Run<qc4::Compare>(
        st,
        [](qc4::Compare& m, Sources& s, bool audio) {
            for (auto& in : m.signals) Wire(in, s);
            for (auto& o : m.outputs) Read(o, audio);
        },
        1.0);
}
// The harness alone: four wired inputs moved every modulated block and eight outputs, with no
// work. Its figure is what the runs above spend outside the module (compare Compare's CV-rate
// figures against it).
struct HarnessOnly : qc4::ModuleBase {
    explicit HarnessOnly(float rate) : qc4::ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        for (qc4::OutputBuffer& o : outputs) benchmark::DoNotOptimize(o.Last()->BeginWrite(n));
    }
    qc4::HybridInputBuffer signals[4];
    qc4::OutputBuffer outputs[qc4::Compare::kOutputCount];
};
void BM_HarnessOnly(benchmark::State& st) {
    Run<HarnessOnly>(
        st,
        [](HarnessOnly& m, Sources& s, bool audio) {
            for (auto& in : m.signals) Wire(in, s);
            for (auto& o : m.outputs) Read(o, audio);
        },
        1.0);
}
void BM_MidSide(benchmark::State& st) {
    Run<qc4::MidSide>(
        st,
        [](qc4::MidSide& m, Sources& s, bool) {
            Wire(m.input1, s);
            Wire(m.input2, s);
        },
        2.0);
}
void BM_Panner(benchmark::State& st) {
    Run<qc4::Panner>(
        st,
        [](qc4::Panner& m, Sources& s, bool audio) {
            Wire(m.signal, s);
            if (audio) Wire(m.modulation, s);   // "audio": with the modulation input wired
        },
        1.0);
}
void BM_Crossfader2Ch(benchmark::State& st) {
    using X = qc4::Crossfader<2, 4>;
    Run<X>(
        st,
        [](X& m, Sources& s, bool audio) {
            for (auto& channel : m.signals)
                for (auto& in : channel) Wire(in, s);
            if (audio) Wire(m.modulation, s);   // "audio": with the modulation input wired
        },
        2.0);
}

// The sequencers as a patch drives them: the modulated runs above write all 30 of their knobs and
// jacks with new values every block, which no host or patch does (and which keeps every branch
// guessing). Here the clock is a square wave rising every 12 blocks (sixteenth notes at 167 BPM),
// one knob moves every block (an automated knob) and the rest stand.
template <class Seq, class Move>
void Clocked(benchmark::State& st, Move move) {
    Seq seq(kBenchRate);
    const std::vector<float>& table = Table();
    for (int i = 0; i < 100; ++i) seq.Process(kBenchBlock);
    size_t block = 0;
    for (auto _ : st) {
        seq.clock.value = block % 12 < 6 ? 10.0f : 0.0f;
        move(seq, table[block & (kTableSize - 1)]);
        ++block;
        seq.Process(kBenchBlock);
        benchmark::DoNotOptimize(seq);
    }
    st.counters["ns_per_sample_voice"] = benchmark::Counter(double(st.iterations()) * double(kBenchBlock),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_GateSequencer8Clocked(benchmark::State& st) {
    Clocked<qc4::GateSequencer8>(st, [](qc4::GateSequencer8& s, float v) { s.steps[2].value = v; });
}
void BM_GateCVSequencer8Clocked(benchmark::State& st) {
    Clocked<qc4::GateCVSequencer8>(st, [](qc4::GateCVSequencer8& s, float v) { s.pitch.value = 0.1f * v; });
}
BENCHMARK(BM_GateSequencer8Clocked);
BENCHMARK(BM_GateCVSequencer8Clocked);

// Arguments: modulated (0 at rest, 1 moving), audio (1: outputs read as audio; 0: by CV only).
#define QV_UTILITY_BENCH(fn) \
    BENCHMARK(fn)->ArgNames({"modulated", "audio"})->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})
QV_UTILITY_BENCH(BM_Mixer5);
QV_UTILITY_BENCH(BM_PolarizingMixer5);
QV_UTILITY_BENCH(BM_MiniMixer);
QV_UTILITY_BENCH(BM_DualMixer);
QV_UTILITY_BENCH(BM_StereoMix5);
QV_UTILITY_BENCH(BM_GateSequencer8);
QV_UTILITY_BENCH(BM_GateCVSequencer8);
QV_UTILITY_BENCH(BM_MultiLogic);
QV_UTILITY_BENCH(BM_ADivBByC);
QV_UTILITY_BENCH(BM_Bias);
QV_UTILITY_BENCH(BM_Scale);
QV_UTILITY_BENCH(BM_MultiInverter);
QV_UTILITY_BENCH(BM_Compare);
QV_UTILITY_BENCH(BM_HarnessOnly);
QV_UTILITY_BENCH(BM_MidSide);
QV_UTILITY_BENCH(BM_Panner);
QV_UTILITY_BENCH(BM_Crossfader2Ch);

}  // namespace
