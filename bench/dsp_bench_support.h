// What the per-sample DSP benchmarks share: the ns-per-sample counter for engine blocks, tables
// of CV values made before the timed loop, and the timed loop of one DSP.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace benchsupport {

/// Sets "ns_per_sample" from the iterations, each one engine block of `block` samples.
inline void ReportPerSample(benchmark::State& st, size_t block) {
    st.counters["ns_per_sample"] = benchmark::Counter(double(st.iterations()) * double(block),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// One value per block for a CV input: a sine of that centre and depth, `cycles` per table.
inline std::vector<float> CvTable(float centre, float depth, double cycles, size_t blocks) {
    std::vector<float> t(blocks);
    for (size_t b = 0; b < blocks; ++b)
        t[b] = centre + depth * float(std::sin(6.283185307179586 * cycles * double(b) / double(blocks)));
    return t;
}

/// Times one `dsp.Process(block)` per iteration. Before each, `setInputs(b)` sets the inputs for
/// block b of a table of `tableBlocks` (taken in turn, then again); `output()` is a sample read
/// after it, so the work is kept. Reports "ns_per_sample".
template <class Dsp, class SetInputs, class Output>
void RunBlocks(benchmark::State& st, Dsp& dsp, size_t block, size_t tableBlocks, SetInputs setInputs, Output output) {
    size_t b = 0;
    for (auto _ : st) {
        setInputs(b);
        dsp.Process(block);
        benchmark::DoNotOptimize(output());
        b = b + 1 == tableBlocks ? 0 : b + 1;
    }
    ReportPerSample(st, block);
}

}  // namespace benchsupport
