// Patch documents: building, loading and saving, undo snapshots, and the engine's own overhead
// per host block.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/synth.h"
#include "modules/catalogue.h"

namespace {

using namespace Quorvelander;

// A 60-module, 8-voice patch: the fixed modules plus VCAs wired in a chain.
std::string SixtyModulePatch() {
    RegisterModuleCatalogue();
    Document d(48000.0, "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, polyphonic = true, racks = {}, connections = {}}",
               nullptr, Synth::Product());
    Module* previous = nullptr;
    // The second argument cycles through 1, 2, 3. If a module cannot be created, `previous` stays
    // on the last good one, so the chain closes over the gap; with all 54 created there are 53
    // wires.
    for (int i = 0; i < 54; ++i) {
        Module* m = d.CreateModule("VCA2Ch", 1 + i % 3, -1, nullptr, nullptr);
        if (previous && m) d.GetSynthState().Connect(previous, "outSignal1", m, "inSignal1");
        if (m) previous = m;
    }
    return d.SerializeToString();
}

// Built on the first call and shared afterwards. That build also registers the module catalogue,
// which the load, save and snapshot benchmarks rely on because they do not register it themselves.
const std::string& Patch() {
    static const std::string text = SixtyModulePatch();
    return text;
}

void BM_BuildEmptyDocument(benchmark::State& st) {
    RegisterModuleCatalogue();
    for (auto _ : st) {
        // The document is destroyed at the end of each pass, so the figure covers construction and
        // teardown together.
        Document d(48000.0, "", nullptr, Synth::Product(), st.range(0) != 0);
        benchmark::DoNotOptimize(&d);
    }
}
BENCHMARK(BM_BuildEmptyDocument)->Arg(0)->Arg(1)->ArgName("effect")->Unit(benchmark::kMillisecond);

void BM_LoadSixtyModulePatch(benchmark::State& st) {
    // Fetched ahead of the loop, so building and serializing the patch is not timed as loading.
    const std::string& text = Patch();
    for (auto _ : st) {
        Document d(48000.0, text, nullptr, Synth::Product());
        benchmark::DoNotOptimize(&d);
    }
}
BENCHMARK(BM_LoadSixtyModulePatch)->Unit(benchmark::kMillisecond);

void BM_SaveSixtyModulePatch(benchmark::State& st) {
    Document d(48000.0, Patch(), nullptr, Synth::Product());
    for (auto _ : st) benchmark::DoNotOptimize(d.SerializeToString());
    // One more save after the loop, outside the timing, just to learn the text's size.
    st.counters["bytes"] = double(d.SerializeToString().size());
}
BENCHMARK(BM_SaveSixtyModulePatch)->Unit(benchmark::kMillisecond);

void BM_HundredUndoSnapshotsMemory(benchmark::State& st) {
    Document d(48000.0, Patch(), nullptr, Synth::Product());
    for (auto _ : st) {
        st.PauseTiming();
        // The heap in use is read with the clock stopped. The difference taken after the loop
        // covers all 100 snapshots, which stay alive in the vector, plus the vector's own storage.
        const size_t before = mallinfo2().uordblks;
        st.ResumeTiming();
        std::vector<std::shared_ptr<kiv::Llon>> snapshots;
        for (int i = 0; i < 100; ++i) snapshots.push_back(d.SerializeToLlon());
        st.PauseTiming();
        // Each iteration overwrites the counter, so the last one's figure is reported.
        st.counters["snapshot_MiB"] = double(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
        // Freed while the clock is stopped, which leaves only the making of the snapshots timed
        // and lets the next iteration start without them.
        snapshots.clear();
        st.ResumeTiming();
    }
}
BENCHMARK(BM_HundredUndoSnapshotsMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// A patch that gives one wire between two VCAs range(0) times (a million copies is 51 MB of
// text): the load's time, and the heap it leaves in use, per copy.
void BM_LoadOneWireRepeated(benchmark::State& st) {
    RegisterModuleCatalogue();
    const size_t copies = size_t(st.range(0));
    std::string text = "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, racks = {{size = 0, contents = {}}, {size = 1, "
                       "contents = {{\"Module\", \"VCA2Ch\", 1, 100000002, \"VCA\", {}, {}, {}}, {\"Module\", \"VCA2Ch\", "
                       "1, 100000003, \"VCA\", {}, {}, {}}}}}, connections = {\n";
    const std::string wire = "{100000002, \"outSignal1\", 100000003, \"inSignal1\", 0},\n";
    // Room for every wire and the closing braces, so the text, which reaches tens of megabytes, is
    // not reallocated as it grows.
    text.reserve(text.size() + copies * wire.size() + 4);
    for (size_t i = 0; i < copies; ++i) text += wire;
    text += "}}";
    for (auto _ : st) {
        Document d(48000.0, text, nullptr, Synth::Product());
        benchmark::DoNotOptimize(&d);
    }
    // The rate is copies times 1e-9 per second of an iteration, and inverting it gives nanoseconds
    // per copy. A million copies loaded in 2 s give 0.001 / 2 = 0.0005, inverted to 2000 ns.
    st.counters["ns_per_copy"] = benchmark::Counter(double(copies) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                               benchmark::Counter::kInvert);
    st.counters["text_MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_LoadOneWireRepeated)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Re-blocking and staging cost of the engine around an empty effect patch.
void BM_EngineHostBlock512(benchmark::State& st) {
    RegisterModuleCatalogue();
    Synth engine(true);
    engine.Initialize(48000.0f);
    std::vector<float> in(512, 0.1f), outL(512), outR(512);
    // Both input channels read the same buffer, while each output channel has its own.
    float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {outL.data(), outR.data()};
    // One iteration is one host block of 512 samples, which lasts about 10,667 microseconds at 48
    // kHz; the reported time can be held against that. Setup and shutdown stay outside the loop.
    for (auto _ : st) engine.Process(nullptr, 0, ins, outs, 512, 2, 2, nullptr);
    engine.Shutdown();
}
BENCHMARK(BM_EngineHostBlock512)->Unit(benchmark::kMicrosecond);

}  // namespace
