// Figures of the engine libraries as a host meets them: time from creating an instance to its
// first processed block, memory of one idle instance, and the engine's cost per second of audio
// for the effect passing its input through at 48 kHz in host blocks of 512.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/plugin_test_support.h"

using namespace kiv::vst2host;
using namespace plugintest;

namespace {

constexpr double kRate = 48000.0;
constexpr VstInt32 kBlock = 512;

size_t HeapInUse() {
    // The two fields are summed because glibc counts large blocks it maps directly in hblkhd, not
    // in uordblks.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

size_t ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The first two fields of statm are the total and the resident size in pages, hence the
        // multiplication by the page size below. A file that does not open or parse gives 0.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

std::unique_ptr<Vst2Host> OpenEffect() {
    auto host = std::make_unique<Vst2Host>();
    // A failed load or open destroys the host on return and gives null, so callers test the
    // pointer.
    if (!host->Load(kEffectLibrary) || !host->Open(kRate, kBlock)) return nullptr;
    return host;
}

// Loads the library once, so that the figures below are per instance.
void KeepLibraryLoaded() {
    // The static is set up on the first call only and lives until the process exits; later calls
    // do nothing.
    static std::unique_ptr<Vst2Host> keeper = OpenEffect();
}

void BM_InstanceCreationToFirstBlock(benchmark::State& state) {
    KeepLibraryLoaded();
    std::vector<float> in(kBlock, 0.0f), left(kBlock), right(kBlock);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto host = OpenEffect();
        // The timed span ends once one block of silence, the same buffer for both inputs, has been
        // processed.
        if (!host || !host->ProcessBlock({in.data(), in.data()}, {left.data(), right.data()}, kBlock, {})) {
            state.SkipWithError("the effect library did not open");
            return;
        }
        const auto end = std::chrono::steady_clock::now();
        // With manual time the reported figure is the value set here, so destroying the host below
        // stays outside it. The pause keeps that teardown out of the CPU time too.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InstanceCreationToFirstBlock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_IdleInstanceMemory(benchmark::State& state) {
    KeepLibraryLoaded();
    constexpr int kInstances = 4;
    for (auto _ : state) {
        const size_t heap = HeapInUse(), resident = ResidentBytes();
        std::vector<std::unique_ptr<Vst2Host>> hosts;
        // The instances stay alive together until both counters are read, so the growth is divided
        // among four: 8 MiB more heap gives 2048 kB per instance.
        for (int i = 0; i < kInstances; ++i) hosts.push_back(OpenEffect());
        state.counters["heap_kB_per_instance"] = double(HeapInUse() - heap) / kInstances / 1024.0;
        state.counters["resident_kB_per_instance"] = double(ResidentBytes() - resident) / kInstances / 1024.0;
    }
}
BENCHMARK(BM_IdleInstanceMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// What an open instance that processes nothing costs over 10 s: its worker loop and timers.
double ProcessCpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    // User and system time of the whole process, so work on other threads counts while the calling
    // thread sleeps.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void BM_IdleInstanceCpuOverTenSeconds(benchmark::State& state) {
    auto host = OpenEffect();
    for (auto _ : state) {
        const double cpu = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        // CPU time over the ten seconds slept: 0.05 s used gives 0.5 percent.
        state.counters["percent_of_one_core"] = 100.0 * (ProcessCpuSeconds() - cpu) / 10.0;
    }
}
BENCHMARK(BM_IdleInstanceCpuOverTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EffectPassThroughPerSecondOfAudio(benchmark::State& state) {
    auto host = OpenEffect();
    // The patch is set once before the loop, which keeps its loading out of the measured time.
    if (!host || host->SetChunk(Bytes(kWiredEffectPatch)) <= 0) {
        state.SkipWithError("the effect library did not open");
        return;
    }
    const AudioBuffer signal = TestSignal(kBlock);
    std::vector<float> left(kBlock), right(kBlock);
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (VstInt32 done = 0; done < VstInt32(kRate); done += kBlock) {
            // 48000 frames are not a multiple of 512: 93 full blocks cover 47616, and the last
            // call takes the remaining 384.
            const VstInt32 n = std::min(kBlock, VstInt32(kRate) - done);
            host->ProcessBlock({signal[0].data(), signal[1].data()}, {left.data(), right.data()}, n, {});
        }
        benchmark::DoNotOptimize(left.data());
        // Accumulates over the iterations and is averaged after the loop: 0.02 s per iteration
        // reads as 2 percent of real time.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Each iteration is one second of audio.
    state.counters["percent_of_real_time"] = 100.0 * seconds / double(state.iterations());
}
BENCHMARK(BM_EffectPassThroughPerSecondOfAudio)->Unit(benchmark::kMillisecond);

}  // namespace
