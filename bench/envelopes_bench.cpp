// Cost of the envelope and LFO DSPs: one voice at 48 kHz in engine blocks of 24 samples, at rest
// (start values, nothing moving) and with every input modulated (a new value of -10..10 V on
// every input each block, which keeps gates toggling and coefficients being recomputed).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "quillcore4/envelopes/qc4_adsr.h"
#include "quillcore4/envelopes/qc4_eight_segment_envelope.h"
#include "quillcore4/envelopes/qc4_lfo.h"
#include "quillcore4/envelopes/qc4_pluck_envelope.h"

namespace {

constexpr float kBenchRate = 48000.0f;
constexpr size_t kBenchBlock = 24;

// Values the modulated runs write into the inputs: a prime-sized table, read at a different
// offset per input, so that neighbouring inputs differ and the pattern does not repeat soon.
const std::vector<float>& ModulationTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(4099);
        std::mt19937 engine(3);
        std::uniform_real_distribution<float> dist(-10.0f, 10.0f);
        for (float& x : t) x = dist(engine);
        return t;
    }();
    return table;
}

template <class Dsp>
void RunDsp(benchmark::State& st, bool modulated) {
    Dsp dsp(kBenchRate);
    const std::vector<float>& table = ModulationTable();
    size_t position = 0;
    for (int i = 0; i < 100; ++i) dsp.Process(kBenchBlock);
    for (auto _ : st) {
        if (modulated) {
            size_t offset = position;
            for (qc4::InputVar* v = dsp.FirstParameter(); v; v = v->next) {
                v->value = table[offset % table.size()];
                offset += 577;
            }
            ++position;
        }
        dsp.Process(kBenchBlock);
        benchmark::DoNotOptimize(dsp);
    }
    st.counters["ns_per_sample_voice"] = benchmark::Counter(double(st.iterations()) * double(kBenchBlock),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ADSR(benchmark::State& st) { RunDsp<qc4::ADSR>(st, st.range(0) != 0); }
void BM_LFO(benchmark::State& st) { RunDsp<qc4::LFO>(st, st.range(0) != 0); }
void BM_EightSegmentEnvelope(benchmark::State& st) {
    RunDsp<qc4::MultiSegmentEnvelopeModule<8>>(st, st.range(0) != 0);
}
void BM_PluckEnvelope(benchmark::State& st) { RunDsp<qc4::PluckEnvelope>(st, st.range(0) != 0); }

// Argument 0: at rest; 1: every input modulated.
BENCHMARK(BM_ADSR)->ArgName("modulated")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_LFO)->ArgName("modulated")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_EightSegmentEnvelope)->ArgName("modulated")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PluckEnvelope)->ArgName("modulated")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace
