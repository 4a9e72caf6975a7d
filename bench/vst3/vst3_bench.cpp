// The VST3 bundles' figures. 48 kHz, blocks of 512 frames, each block with 16 parameter changes
// and 32 note events (16 notes started, 16 stopped), the synth playing the voice patch:
// - Vst2Engine: the engine library driven directly as a VST2 plug-in (setParameter 16 times,
//   effProcessEvents with the 32 events, processReplacing) — the engine's own time;
// - Vst3OverEngine: the same work through the synth bundle's process();
// - AdapterOverFakeEngine: the bundle's process() over an engine that does nearly nothing, which
//   is the adapter's own cost per block. Overhead = AdapterOverFakeEngine / Vst2Engine (goal < 5 %).
// - Vst2MainsChangedBesideLoads, Vst3SetActiveBesideLoads: how long switching the synth off and
//   on keeps the host's thread while another thread loads the voice patch again and again (the
//   slowest switch; goal: at most one load, < 250 ms).
// - BundleLoadToFirstBlock: loading the bundle, making and initialising an instance (the engine's
//   instance with its scripts), activating it and processing one block (goal < 60 ms); the first
//   load in the process, which also maps the engine library, is printed before the runs.
// - Printed first, with a display: the synth view's attached() in a host's X11 window, a first
//   opening in the process and reopenings: how long the call holds the host's UI thread (goal
//   < 50 ms) and the time to the editor's first frame in the window (goal < 150 ms).
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/vst2/kiv_vst2_abi.h"
#include "tests/support/voice_patch.h"
#include "tests/vst3/host/vst3_test_host.h"
#include "tests/vst3/vst3_test_support.h"
#include "tools/vst2_host/editor_window.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3test;

namespace {

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 512;
constexpr int kParameterChanges = 16;
constexpr int kNotePairs = 16;
constexpr int kFirstKey = 48;
using Buses = std::vector<std::vector<std::vector<float>>>;

const std::string& VoicePatch() {
    static const std::string patch = testsupport::BuildVoicePatch(kRate, true, 6.0f, -4.0f);
    return patch;
}

// One "<Program Files>" with the real engines for the whole run: an engine library, once
// loaded, stays loaded and finds its data beside the path it was first loaded from.
ScopedProgramFiles& RealPrograms() {
    static ScopedProgramFiles* programs = new ScopedProgramFiles(kSynthEngine, kEffectEngine, true);
    setenv("PROGRAMFILES", programs->Root().c_str(), 1);
    return *programs;
}

// The block's 32 events and 16 parameter changes, made once.
struct Vst3Work {
    EventList events;
    ParameterChanges changes;
    Vst3Work() {
        for (int i = 0; i < kNotePairs; ++i) {
            events.NoteOn(i * 16, 0, int16(kFirstKey + i), 0.8f);
            events.NoteOff(256 + i * 16, 0, int16(kFirstKey + i), 0.0f);
        }
        for (int i = 0; i < kParameterChanges; ++i) changes.Queue(ParamID(i)).Add(i * 32, 0.25 + 0.03 * i);
    }
};

void ProcessBlocks(benchmark::State& state, Vst3Instance& instance) {
    Vst3Work work;
    Buses in, out{std::vector<std::vector<float>>(2)};
    for (int i = 0; i < 20; ++i) instance.Process(kBlock, in, out, &work.events, &work.changes);
    for (auto _ : state) instance.Process(kBlock, in, out, &work.events, &work.changes);
    state.SetItemsProcessed(state.iterations());
}

void BM_Vst3OverEngine(benchmark::State& state) {
    RealPrograms();
    Vst3Bundle bundle(kSynthBundle);
    HostApplication application;
    Vst3Instance instance(bundle, &application);
    if (instance.InitResult() != kResultOk || instance.SetState(std::vector<char>(VoicePatch().begin(), VoicePatch().end())) != kResultOk ||
        !instance.Activate(kRate, kBlock)) {
        state.SkipWithError("the synth bundle did not start");
        return;
    }
    ProcessBlocks(state, instance);
    instance.Deactivate();
}
BENCHMARK(BM_Vst3OverEngine)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

void BM_AdapterOverFakeEngine(benchmark::State& state) {
    // A root of its own: the bundle is unloaded in between, and loads the fake engine.
    ScopedProgramFiles programs(kFakeSynthEngine, kFakeEffectEngine);
    {
        Vst3Bundle bundle(kSynthBundle);
        HostApplication application;
        Vst3Instance instance(bundle, &application);
        if (instance.InitResult() != kResultOk || !instance.Activate(kRate, kBlock)) {
            state.SkipWithError("the synth bundle did not start over the fake engine");
            return;
        }
        // The fake engine logs every call; its log is emptied so it stays small.
        FakeEngineLog* log = LoadedFakeEngineLog(kFakeSynthEngine);
        Vst3Work work;
        Buses in, out{std::vector<std::vector<float>>(2)};
        for (auto _ : state) {
            instance.Process(kBlock, in, out, &work.events, &work.changes);
            state.PauseTiming();
            log->midi.clear();
            log->parameters.clear();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations());
    }
    RealPrograms();
}
BENCHMARK(BM_AdapterOverFakeEngine)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

// ---- the engine as a VST2 plug-in --------------------------------------------------------------

VstTimeInfo gTime{0, kRate, 0, 0, 120.0, 0, 0, 0, 4, 4, 0, 0, 0, kVstTempoValid};

VstIntPtr PlainHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterGetTime) return reinterpret_cast<VstIntPtr>(&gTime);
    if (opcode == audioMasterGetCurrentProcessLevel) return kVstProcessLevelRealtime;
    return 0;
}

// The shared synth engine installed under `programFiles`, opened at kRate and kBlock; null when
// it does not load. `library` gets its handle, for the caller to close.
AEffect* OpenSharedSynthEngine(const std::string& programFiles, void** library) {
    const std::string path = programFiles + "/Velkor Audio Works/Quorvelander DT-5/bin64/Quorvelander DT-5 Synth Shared.bin";
    *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = *library ? reinterpret_cast<VstPluginMainProc>(dlsym(*library, kVstPluginMainName)) : nullptr;
    AEffect* e = entry ? entry(&PlainHost) : nullptr;
    if (!e) return nullptr;
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, float(kRate));
    e->dispatcher(e, effSetBlockSize, 0, kBlock, nullptr, 0.0f);
    return e;
}

void BM_Vst2Engine(benchmark::State& state) {
    void* library = nullptr;
    AEffect* e = OpenSharedSynthEngine(RealPrograms().Root(), &library);
    if (!e) {
        state.SkipWithError("no engine");
        return;
    }
    std::string patch = VoicePatch();
    e->dispatcher(e, effSetChunk, 0, VstIntPtr(patch.size()), patch.data(), 0.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);

    std::vector<VstMidiEvent> records(2 * kNotePairs);
    std::vector<unsigned char> block(VstEventsByteSize(records.size()));
    auto* events = reinterpret_cast<VstEvents*>(block.data());
    events->numEvents = VstInt32(records.size());
    for (int i = 0; i < kNotePairs; ++i) {
        for (int off = 0; off < 2; ++off) {
            VstMidiEvent& m = records[size_t(off * kNotePairs + i)];
            m = {};
            m.type = kVstMidiType;
            m.byteSize = sizeof(VstMidiEvent);
            m.deltaFrames = off ? 256 + i * 16 : i * 16;
            m.midiData[0] = char(off ? 0x80 : 0x90);
            m.midiData[1] = char(kFirstKey + i);
            m.midiData[2] = char(off ? 0 : 102);
        }
    }
    // Sorted by offset as the adapter hands them over.
    for (size_t i = 0; i < records.size(); ++i) events->events[i] = reinterpret_cast<VstEvent*>(&records[i]);
    std::vector<std::vector<float>> out(2, std::vector<float>(kBlock));
    float* outputs[2] = {out[0].data(), out[1].data()};
    auto run = [&] {
        for (int i = 0; i < kParameterChanges; ++i) e->setParameter(e, i, float(0.25 + 0.03 * i));
        e->dispatcher(e, effProcessEvents, 0, 0, events, 0.0f);
        e->processReplacing(e, nullptr, outputs, kBlock);
    };
    for (int i = 0; i < 20; ++i) run();
    for (auto _ : state) run();
    state.SetItemsProcessed(state.iterations());
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    dlclose(library);
}
BENCHMARK(BM_Vst2Engine)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// ---- switched off and on beside patch loads ------------------------------------------------------

// A host thread loads the voice patch again and again while another switches the instance off
// and on every 3 ms, in both formats: effMainsChanged 0 and 1 on the engine as a VST2 plug-in,
// setActive(false) and (true) on the synth bundle. Each iteration is one switch, its time how long
// the call kept the host's thread; "slowest_ms" is the longest of them, "loads" how many loads ran
// meanwhile, "most_loads_in_a_switch" the most loads that ended while one switch waited. A switch
// waits for the load in progress only (at most 1), never for the loads after it. QV_MAINS_SYNTH_ENGINE names another synth engine library to measure
// (with its data folder beside it), e.g. an earlier build's; run these two alone then.
constexpr int kSwitches = 60;

ScopedProgramFiles& MainsPrograms() {
    const char* other = getenv("QV_MAINS_SYNTH_ENGINE");
    static ScopedProgramFiles* programs =
        other && *other ? new ScopedProgramFiles(other, kEffectEngine, true) : &RealPrograms();
    setenv("PROGRAMFILES", programs->Root().c_str(), 1);
    return *programs;
}

// Switches `kSwitches` times 3 ms apart through switchOff/switchOn while load() runs on another
// thread, timing each call.
template <typename Off, typename On, typename Load>
void SwitchBesideLoads(benchmark::State& state, Off switchOff, On switchOn, Load load) {
    std::atomic<bool> stop{false};
    std::atomic<int> loads{0};
    std::thread loader([&] {
        while (!stop.load()) {
            load();
            loads.fetch_add(1);
        }
    });
    while (loads.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double slowest = 0.0;
    int mostLoads = 0;
    bool on = true;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const int loadsBefore = loads.load();
        const auto start = std::chrono::steady_clock::now();
        if (on) switchOff(); else switchOn();
        on = !on;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        slowest = std::max(slowest, seconds);
        mostLoads = std::max(mostLoads, loads.load() - loadsBefore);
        state.SetIterationTime(seconds);
    }
    stop.store(true);
    loader.join();
    state.counters["slowest_ms"] = slowest * 1000.0;
    state.counters["loads"] = double(loads.load());
    state.counters["most_loads_in_a_switch"] = double(mostLoads);
}

void BM_Vst2MainsChangedBesideLoads(benchmark::State& state) {
    void* library = nullptr;
    AEffect* e = OpenSharedSynthEngine(MainsPrograms().Root(), &library);
    if (!e) {
        state.SkipWithError("no engine");
        return;
    }
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    std::string patch = VoicePatch();
    SwitchBesideLoads(
        state, [&] { e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f); },
        [&] { e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f); },
        [&] { e->dispatcher(e, effSetChunk, 0, VstIntPtr(patch.size()), patch.data(), 0.0f); });
    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
BENCHMARK(BM_Vst2MainsChangedBesideLoads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kSwitches);

void BM_Vst3SetActiveBesideLoads(benchmark::State& state) {
    MainsPrograms();
    Vst3Bundle bundle(kSynthBundle);
    HostApplication application;
    Vst3Instance instance(bundle, &application);
    const std::vector<char> patch(VoicePatch().begin(), VoicePatch().end());
    if (instance.InitResult() != kResultOk || !instance.Activate(kRate, kBlock)) {
        state.SkipWithError("the synth bundle did not start");
        return;
    }
    SwitchBesideLoads(
        state, [&] { instance.component->setActive(false); }, [&] { instance.component->setActive(true); },
        [&] { instance.SetState(patch); });
    instance.Deactivate();
}
BENCHMARK(BM_Vst3SetActiveBesideLoads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kSwitches);

// ---- load to first block -------------------------------------------------------------------------

double LoadToFirstBlockMs() {
    const auto start = std::chrono::steady_clock::now();
    Vst3Bundle bundle(kSynthBundle);
    HostApplication application;
    auto instance = std::make_unique<Vst3Instance>(bundle, &application);
    if (instance->InitResult() != kResultOk || !instance->Activate(kRate, kBlock)) return -1.0;
    Buses in, out{std::vector<std::vector<float>>(2)};
    instance->Process(kBlock, in, out);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    instance.reset();
    return ms;
}

void BM_BundleLoadToFirstBlock(benchmark::State& state) {
    RealPrograms();
    for (auto _ : state) {
        const double ms = LoadToFirstBlockMs();
        if (ms < 0) {
            state.SkipWithError("the synth bundle did not start");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_BundleLoadToFirstBlock)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The engine's own share of the above: its instance made, opened, switched on and run one block.
void BM_Vst2EngineInstanceToFirstBlock(benchmark::State& state) {
    const std::string path = RealPrograms().Root() + "/Velkor Audio Works/Quorvelander DT-5/bin64/Quorvelander DT-5 Synth Shared.bin";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = library ? reinterpret_cast<VstPluginMainProc>(dlsym(library, kVstPluginMainName)) : nullptr;
    std::vector<std::vector<float>> out(2, std::vector<float>(kBlock));
    float* outputs[2] = {out[0].data(), out[1].data()};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        AEffect* e = entry ? entry(&PlainHost) : nullptr;
        if (!e) {
            state.SkipWithError("no engine");
            break;
        }
        e->dispatcher(e, effOpen, 0, 0, nullptr, 0.0f);
        e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, float(kRate));
        e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
        e->processReplacing(e, nullptr, outputs, kBlock);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
        e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
    if (library) dlclose(library);
}
BENCHMARK(BM_Vst2EngineInstanceToFirstBlock)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// ---- the editor view -----------------------------------------------------------------------------

void PrintViewOpenings() {
    if (!kiv::vst2host::HasDisplay()) {
        std::printf("VST3 view attached: no display, not measured\n");
        return;
    }
    // Connected before the engine loads: its toolkit looks at the server when it starts.
    static kiv::vst2host::EditorWindow window;
    std::string error;
    if (!window.Connect(&error) || !window.Create(1000, 700, &error)) {
        std::printf("VST3 view attached: %s\n", error.c_str());
        return;
    }
    Vst3Bundle bundle(kSynthBundle);
    HostApplication application;
    auto instance = std::make_unique<Vst3Instance>(bundle, &application);
    if (instance->InitResult() != kResultOk) {
        std::printf("VST3 view attached: the synth bundle did not start\n");
        return;
    }
    std::vector<double> returns, paints;
    for (int opening = 0; opening < 5; ++opening) {
        IPlugView* view = instance->controller->createView(ViewType::kEditor);
        if (!view) break;
        PlugFrame frame;
        view->setFrame(&frame);
        const auto start = std::chrono::steady_clock::now();
        view->attached(window.NativeHandle(), kPlatformTypeX11EmbedWindowID);
        returns.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        unsigned rgb = 0;
        while (!(window.Pixel(5, 5, &rgb) && rgb != 0) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
            window.Pump();
        paints.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        view->removed();
        view->setFrame(nullptr);
        view->release();
        // Black again before the next opening, so its first frame is seen.
        while (window.Pixel(5, 5, &rgb) && rgb != 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
            window.Pump();
    }
    instance.reset();
    if (returns.empty()) return;
    std::printf("VST3 view attached returns (goal < 50 ms): first %.1f ms, reopen", returns[0]);
    for (size_t i = 1; i < returns.size(); ++i) std::printf(" %.1f", returns[i]);
    std::printf(" ms\nVST3 view attached to first paint (goal < 150 ms): first %.1f ms, reopen", paints[0]);
    for (size_t i = 1; i < paints.size(); ++i) std::printf(" %.1f", paints[i]);
    std::printf(" ms\n");
}

}  // namespace

int main(int argc, char** argv) {
    RealPrograms();
    VoicePatch();
    PrintViewOpenings();
    std::printf("first bundle load in this process (engine library mapped too): %.1f ms\n", LoadToFirstBlockMs());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
