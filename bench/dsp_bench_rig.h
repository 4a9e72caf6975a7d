// The loop the per-voice DSP benchmarks share: a DSP object at 48 kHz fed blocks of noise, its
// knobs swept every block, run in engine blocks of 24 samples and reported as ns per sample of
// one voice.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/dsp_bench_feed.h"
#include "quillcore4/qc4_module_base.h"

namespace qvbench {

constexpr float kBenchRate = 48000.0f;
constexpr size_t kBenchBlock = 24;

/// A knob swept slowly between two values, moved every block; index shifts its phase.
struct Sweep {
    qc4::InputVar* input;
    float lo, hi;
    void Set(uint64_t block, size_t index) const {
        const float s = 0.5f + 0.5f * std::sin(float(block) * 0.013f + float(index));
        input->value = lo + s * (hi - lo);
    }
};

/// Sets "ns_per_sample_voice" from the iterations run, each one engine block.
inline void ReportPerVoiceSample(benchmark::State& st) {
    st.counters["ns_per_sample_voice"] = benchmark::Counter(double(kBenchBlock) * double(st.iterations()),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// One DSP object with its noise feeds and knob sweeps.
template <class Dsp>
struct DspBench {
    std::vector<std::unique_ptr<NoiseFeed>> feeds;   ///< declared first: outlive the DSP that reads them
    std::unique_ptr<Dsp> dsp{new Dsp(kBenchRate)};
    std::vector<Sweep> sweeps;

    ~DspBench() { dsp.reset(); }
    /// Feeds the input with noise of that amplitude.
    void Wire(qc4::InputBuffer& in, float amplitude = 5.0f) {
        feeds.emplace_back(new NoiseFeed(unsigned(feeds.size() + 1), amplitude, kBenchBlock));
        in.ReadFrom(&feeds.back()->buffer);
    }
    /// The timed loop: new noise, the sweeps, one block.
    void Run(benchmark::State& st) {
        uint64_t block = 0;
        for (auto _ : st) {
            for (auto& f : feeds) f->Next();
            for (size_t k = 0; k < sweeps.size(); ++k) sweeps[k].Set(block, k);
            dsp->Process(kBenchBlock);
            ++block;
        }
        ReportPerVoiceSample(st);
    }
};

}  // namespace qvbench
