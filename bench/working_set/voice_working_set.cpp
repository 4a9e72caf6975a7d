// Plays a sized patch (tests/support/sized_patch.h) with eight notes held and has the cache
// simulator of `valgrind --tool=callgrind` watch only the next host blocks: with a last-level
// cache far larger than the patch and nothing in it when the watch starts, its misses are the
// lines the blocks touch, each counted once, at the instruction that touched it first
// (run_callgrind.sh). Deterministic, unlike a timing: the figure tells layouts apart.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/kiv_dsp_requests.h"
#include "core/midi_event_list.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "tests/support/sized_patch.h"

int main(int argc, char** argv) {
    using namespace Quorvelander;
    const size_t modules = argc > 1 ? size_t(std::atoi(argv[1])) : 60;
    const int watched = argc > 2 ? std::atoi(argv[2]) : 1;
    // "first": watch the first host block after the load instead, which builds the order and
    // wakes every voice; "idle": a block with no note held once the voices sleep, with Macro 1
    // (wired to nothing) set before it, as an automating host does.
    const std::string mode = argc > 3 ? argv[3] : "";
    const bool first = mode == "first", idle = mode == "idle";

    const std::string text = testsupport::BuildSizedPatch(modules, true);
    std::unique_ptr<Synth> engine(new Synth);
    engine->Initialize(48000.0f);
    std::vector<float> l(512), r(512);
    float* outs[2] = {l.data(), r.data()};
    {
        std::string patch = text, message;
        engine->DoSpecialRequest(kSpecialRequestDeserializePatch, &patch, &message);
    }
    auto block = [&](MidiEventList* events) { engine->Process(events, 0, nullptr, outs, 512, 0, 2, nullptr); };
    if (first) CALLGRIND_START_INSTRUMENTATION;
    block(nullptr);
    if (first) CALLGRIND_STOP_INSTRUMENTATION;
    if (idle) {
        for (int b = 0; b < 94 * 3; ++b) block(nullptr);
        engine->SetParameter(0, 0.25f);
    } else {
        // Eight notes held, a second to settle into their sustain, as BM_PatchSize holds them.
        MidiEventList on;
        for (int i = 0; i < 8; ++i) on.Add(0, 0x90, uint8_t(48 + 3 * i), 100, 0, 0.0f);
        block(&on);
        for (int b = 0; b < 94; ++b) block(nullptr);
    }

    if (!first) CALLGRIND_START_INSTRUMENTATION;
    for (int b = 0; b < watched && !first; ++b) block(nullptr);
    if (!first) CALLGRIND_STOP_INSTRUMENTATION;

    size_t voices = 0;
    for (Module* m : engine->GetRunningDocument()->GetSynthState().GetAllModules()) voices += m->GetVoiceCount();
    std::printf("modules %zu voices %zu host_blocks %d\n", modules, voices, watched);
    engine->Shutdown();
    return 0;
}
