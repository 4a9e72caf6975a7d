// What this machine gives a thread of its caches: the time of one load that depends on the one
// before it, over a working set of the given size, each 64-byte line visited once per round in
// a fixed shuffled order (so neither the prefetchers nor a stride help). The time per load rises
// where the working set leaves the caches the thread gets; BM_PatchSize's held-notes figure
// steps where a block's working set (bench/patch_size.md: about 1.8 KB a voice) passes the same
// size, which these figures, taken in the same run, place.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

namespace {

constexpr size_t kLine = 64;

struct alignas(kLine) Line {
    const Line* next;
};

void BM_DependentLoad(benchmark::State& st) {
    const size_t lines = size_t(st.range(0)) * 1024 / kLine;
    std::unique_ptr<Line[]> ring(new Line[lines]);
    // A fixed shuffle (a linear congruential sequence, the same every run) threads one cycle
    // through every line.
    std::vector<size_t> order(lines);
    std::iota(order.begin(), order.end(), size_t(0));
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = lines - 1; i > 0; --i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(order[i], order[size_t(x >> 33) % (i + 1)]);
    }
    for (size_t i = 0; i < lines; ++i) ring[order[i]].next = &ring[order[(i + 1) % lines]];
    const Line* p = &ring[order[0]];
    for (size_t i = 0; i < 2 * lines; ++i) p = p->next;  // warm: the set as a block would find it
    for (auto _ : st) {
        for (size_t i = 0; i < lines; ++i) p = p->next;
        benchmark::DoNotOptimize(p);
    }
    // Shown in seconds with an SI prefix: "15n" is 15 ns a load.
    st.counters["per_load"] =
        benchmark::Counter(double(lines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DependentLoad)
    ->ArgName("KiB")
    ->RangeMultiplier(2)
    ->Range(256, 64 * 1024)
    ->Arg(6 * 1024)
    ->Arg(12 * 1024)
    ->Arg(24 * 1024);

}  // namespace
