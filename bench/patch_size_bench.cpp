// How the engine's cost grows with the patch: patches of repeated six-module units
// (tests/support/sized_patch.h) from 50 to 975 modules, one voice and eight, through the engine
// at 48 kHz with 512-frame host blocks. Every figure is the processing thread's CPU time:
// - first_block_ms: the first host block after the patch was loaded (the minimum of three loads);
// - idle_ms / idle_automated_ms: one host block with no note held once the CPU-time saver has put
//   the voices to sleep, without and with "Macro 1" (a parameter wired to nothing) set before
//   every block (the mean over 200 blocks);
// - held_us_per_module: one host block with eight notes held (one in the one-voice patch), per
//   module (the mean over 200 blocks);
// - ladder_side_by_side: the share of the ladder filters' voices that the evaluation order runs
//   side by side (ProcessVoices over a group), 1 when every voice is in a group.
// BM_PatchesInTurn plays the held-notes case with the patch cut into engines played in turn.
// BM_OrderBuildMaxPolyphony builds a state of the same units at the highest polyphony directly
// (the document's polyphony is 8): the time of its first block, which builds the order, and the
// ladder voices' side-by-side share.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/kiv_dsp_requests.h"
#include "core/midi_event_list.h"
#include "core/module_factory.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "tests/support/sized_patch.h"

namespace {

using namespace Quorvelander;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The share of the ladder voices of a state that its order runs side by side.
double LadderSideBySideShare(SynthState& s) {
    size_t voices = 0, grouped = 0;
    for (Module* m : s.GetModulesOfType("LadderFilter2ChV2")) {
        voices += m->GetVoiceList().size();
        grouped += s.VoicesInSideBySideGroups(m);
    }
    return voices ? double(grouped) / double(voices) : 0.0;
}

struct Rig {
    Synth engine;
    std::vector<float> l = std::vector<float>(512), r = std::vector<float>(512);
    float* outs[2] = {l.data(), r.data()};

    Rig() { engine.Initialize(48000.0f); }
    ~Rig() { engine.Shutdown(); }
    void Load(std::string text) {
        std::string message;
        engine.DoSpecialRequest(kSpecialRequestDeserializePatch, &text, &message);
    }
    // One host block of the given frames (at most 512); its thread CPU time in seconds.
    double Block(MidiEventList* events = nullptr, size_t frames = 512) {
        const double start = ThreadCpuSeconds();
        engine.Process(events, 0, nullptr, outs, frames, 0, 2, nullptr);
        return ThreadCpuSeconds() - start;
    }
};

void BM_PatchSize(benchmark::State& st) {
    const size_t modules = size_t(st.range(0));
    const bool poly = st.range(1) > 1;
    const std::string text = testsupport::BuildSizedPatch(modules, poly);
    for (auto _ : st) {
        Rig rig;
        double first = 1e9;
        for (int load = 0; load < 3; ++load) {
            rig.Load(text);
            first = std::min(first, rig.Block());
        }
        st.counters["ladder_side_by_side"] = LadderSideBySideShare(rig.engine.GetRunningDocument()->GetSynthState());
        // Idle: the saver's default mode has put every voice but the kept one to sleep after 3 s.
        for (int b = 0; b < 94 * 3; ++b) rig.Block();
        double idle = 0, automated = 0;
        constexpr int kBlocks = 200;
        for (int b = 0; b < kBlocks; ++b) idle += rig.Block();
        for (int b = 0; b < kBlocks; ++b) {
            rig.engine.SetParameter(0, 0.25f + 0.5f * float(b % 50) / 50.0f);
            automated += rig.Block();
        }
        // Notes held: eight (one in the one-voice patch), a second to settle into their sustain.
        MidiEventList on;
        for (int i = 0; i < (poly ? 8 : 1); ++i) on.Add(0, 0x90, uint8_t(48 + 3 * i), 100, 0, 0.0f);
        rig.Block(&on);
        for (int b = 0; b < 94; ++b) rig.Block();
        double held = 0;
        for (int b = 0; b < kBlocks; ++b) held += rig.Block();
        st.counters["first_block_ms"] = 1e3 * first;
        st.counters["idle_ms"] = 1e3 * idle / kBlocks;
        st.counters["idle_automated_ms"] = 1e3 * automated / kBlocks;
        st.counters["held_us_per_module"] = 1e6 * held / kBlocks / double(modules);
    }
}
BENCHMARK(BM_PatchSize)
    ->ArgsProduct({{50, 100, 200, 400, 700, 975}, {1, 8}})
    ->ArgNames({"modules", "voices"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The held-notes figure of BM_PatchSize with the patch cut into engines that take turns, one
// engine block (24 frames) each: every engine is small (its order, lists and tables those of a
// patch of modules / engines), but together they touch in a round of turns what the whole patch
// touches in one engine block. When the cost per module steps with the total as it does with one
// engine of that size, the step is the machine's caches filling, not a walk or a table of the
// engine that grows with the patch. The figure is per module and 512 frames, as BM_PatchSize's.
void BM_PatchesInTurn(benchmark::State& st) {
    const size_t modules = size_t(st.range(0));
    const size_t engines = size_t(st.range(1));
    const std::string text = testsupport::BuildSizedPatch(modules / engines, true);
    constexpr size_t kTurn = 24;  // one engine block at 48 kHz
    for (auto _ : st) {
        std::vector<std::unique_ptr<Rig>> rigs;
        for (size_t e = 0; e < engines; ++e) {
            rigs.push_back(std::make_unique<Rig>());
            rigs.back()->Load(text);
            rigs.back()->Block();
            MidiEventList on;
            for (int i = 0; i < 8; ++i) on.Add(0, 0x90, uint8_t(48 + 3 * i), 100, 0, 0.0f);
            rigs.back()->Block(&on);
        }
        for (int b = 0; b < 94; ++b)
            for (auto& rig : rigs) rig->Block();
        double held = 0;
        constexpr int kTurns = 2000;
        for (int b = 0; b < kTurns; ++b)
            for (auto& rig : rigs) held += rig->Block(nullptr, kTurn);
        const double hostBlocks = double(kTurns) * double(kTurn) / 512.0;
        st.counters["held_us_per_module"] = 1e6 * held / hostBlocks / double(engines * (modules / engines));
    }
}
BENCHMARK(BM_PatchesInTurn)
    ->ArgsProduct({{200, 400, 700, 975}, {1, 5}})
    ->ArgNames({"modules", "engines"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same units at the highest polyphony in a bare state: its first block (the order build
// and one evaluation of every voice) and the ladder voices' side-by-side share.
void BM_OrderBuildMaxPolyphony(benchmark::State& st) {
    const size_t modules = size_t(st.range(0));
    RegisterModuleCatalogue();
    for (auto _ : st) {
        SynthState* state = new SynthState(48000.0f, 24, false);
        state->SetCpuTimeSaverEnabled(true, qc4::kMaxPolyphony);
        std::vector<Module*> made;
        testsupport::WireSizedPatch(
            modules, nullptr, nullptr,
            [&](const std::string& type) {
                Module* m = ModuleFactory::GetInstance().CreateModule(type, state, qc4::kMaxPolyphony);
                if (m) {
                    state->InsertModule(m);
                    made.push_back(m);
                }
                return m;
            },
            [&](Module* p, const char* out, Module* c, const char* in) { state->Connect(p, out, c, in); });
        state->SetRunning(true);
        const double start = ThreadCpuSeconds();
        state->TryProcessOperations();
        state->ProcessBlock();
        st.counters["first_block_ms"] = 1e3 * (ThreadCpuSeconds() - start);
        st.counters["ladder_side_by_side"] = LadderSideBySideShare(*state);
        state->SetRunning(false);
        for (Module* m : made) m->Release();
        state->Release();
    }
}
BENCHMARK(BM_OrderBuildMaxPolyphony)
    ->Arg(100)
    ->Arg(400)
    ->Arg(975)
    ->ArgName("modules")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
