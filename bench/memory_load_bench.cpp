// Memory and load time of the long delay lines: what an 8-voice "Delay" module holds at 48 kHz,
// allocated and resident (after creation and once audio has gone round every line), and
// what loading a patch with one such module costs the host thread, in CPU time and in the
// process's peak resident memory, over a running patch that holds one too.
//
// Memory counters are MiB: allocated_MiB is what the allocator handed out (mapped or not),
// resident_MiB what the process holds in RAM beyond what it held before.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/kiv_dsp_requests.h"
#include "core/module_factory.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "quillcore4/blocks/qc4_lagrange.h"
#include "quillcore4/delays/qc4_audio_delay.h"

namespace {

using namespace Quorvelander;

constexpr double kMiB = 1024.0 * 1024.0;

// Resident bytes of this process, or its peak (VmHWM) since the last ResetPeakResident.
size_t ResidentBytes(bool peak = false) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    size_t kib = 0;
    const char* key = peak ? "VmHWM:" : "VmRSS:";
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, std::strlen(key)) == 0) std::sscanf(line + std::strlen(key), "%zu", &kib);
    std::fclose(f);
    return kib * 1024;
}

// Starts the peak resident figure over from the present one.
void ResetPeakResident() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// Bytes the allocator has handed out, in its arenas and in mappings of their own.
size_t AllocatedBytes() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The module as a patch creates it: 8 voices at 48 kHz.
void BM_DelayModuleMemory8Voices(benchmark::State& st) {
    RegisterModuleCatalogue();
    for (auto _ : st) {
        malloc_trim(0);
        const size_t allocated = AllocatedBytes(), resident = ResidentBytes();
        auto state = std::make_unique<SynthState>(48000.0f, 32, false);
        Module* m = ModuleFactory::GetInstance().CreateModule("Delay2ChV2", state.get(), 8);
        if (!m) return st.SkipWithError("the module was not created");
        st.counters["allocated_MiB"] = double(AllocatedBytes() - allocated) / kMiB;
        st.counters["resident_MiB"] = double(ResidentBytes() - resident) / kMiB;
        state.reset();
    }
}
BENCHMARK(BM_DelayModuleMemory8Voices)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same module's DSP, 8 voices at 48 kHz, once audio has been written into every slot of every
// line: what the lines hold when they are all in use.
void BM_DelayLinesFilled8Voices(benchmark::State& st) {
    using Delay = qc4::AudioDelay<20, 2, qc4::Lagrange4Interpolator>;
    for (auto _ : st) {
        malloc_trim(0);
        const size_t resident = ResidentBytes();
        std::vector<std::unique_ptr<Delay>> voices;
        qc4::OutputBuffer in;
        for (int v = 0; v < 8; ++v) {
            voices.push_back(std::make_unique<Delay>(48000.0f));
            voices.back()->inSignal[0].ReadFrom(&in);
            voices.back()->inSignal[1].ReadFrom(&in);
        }
        float* x = in.BeginWrite(256);
        for (int i = 0; i < 256; ++i) x[i] = float(i % 7) * 0.1f;
        // Once round every line (2^20 slots at 48 kHz).
        const size_t blocks = voices[0]->LineSize() / 256 + 1;
        for (size_t b = 0; b < blocks; ++b)
            for (auto& d : voices) d->Process(256);
        st.counters["resident_MiB"] = double(ResidentBytes() - resident) / kMiB;
        st.counters["line_MiB"] = double(voices[0]->LineBytes()) * 8.0 / kMiB;
    }
}
BENCHMARK(BM_DelayLinesFilled8Voices)->Iterations(1)->Unit(benchmark::kMillisecond);

// A polyphonic patch holding one "Delay" module (8 voices).
std::string DelayPatch() {
    RegisterModuleCatalogue();
    Document d(48000.0, "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, polyphonic = true, racks = {}, connections = {}}",
               nullptr, Synth::Product());
    d.CreateModule("Delay2ChV2", 1, -1, nullptr, nullptr);
    return d.SerializeToString();
}

// Loading the patch over a running copy of itself, as a host recalling a preset does: the
// host thread's CPU time and the rise of the peak resident memory over what was held before.
void BM_LoadPatchWithOneDelay(benchmark::State& st) {
    Synth engine;
    engine.Initialize(48000.0f);
    std::string text = DelayPatch(), message;
    engine.DoSpecialRequest(kSpecialRequestDeserializePatch, &text, &message);
    double cpu = 0, peak = 0;
    for (auto _ : st) {
        malloc_trim(0);
        const size_t before = ResidentBytes();
        ResetPeakResident();
        const double start = ThreadCpuSeconds();
        engine.DoSpecialRequest(kSpecialRequestDeserializePatch, &text, &message);
        cpu += ThreadCpuSeconds() - start;
        peak = std::max(peak, double(ResidentBytes(true) - before));
    }
    st.counters["host_cpu_ms"] = 1e3 * cpu / double(st.iterations());
    st.counters["peak_rise_MiB"] = peak / kMiB;
    engine.Shutdown();
}
BENCHMARK(BM_LoadPatchWithOneDelay)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
