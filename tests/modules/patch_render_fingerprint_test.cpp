// Pins what whole patches sound like through the engine to the bit: the shipped patches and
// generated patches of a few hundred modules (tests/support/sized_patch.h), one voice and eight,
// played by one script of chords, releases, silence long enough for the CPU-time saver to put
// the voices to sleep, and "Macro 1" automated while notes sound and while they sleep. The
// figures were recorded before the engine's bookkeeping of the visited voices and of the
// side-by-side groups was reworked for large patches; that work may change only what it costs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/kiv_dsp_requests.h"
#include "core/midi_event_list.h"
#include "core/synth.h"
#include "platform/kiv_random.h"
#include "support/address_seeds.h"
#include "support/output_hash.h"
#include "support/sized_patch.h"

namespace {

using namespace Quorvelander;

std::string ShippedPatch(const std::string& name) {
    std::ifstream in(std::string(QV_PATCHES_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The script, 48 kHz in 512-frame host blocks; the fingerprint of both outputs.
uint64_t Render(std::string patch) {
    // Noise seeded from the platform's source or a module's address would differ in every run.
    kiv::SetRandomSeedForTesting(1234);
    Synth engine;
    engine.Initialize(48000.0f);
    std::string message;
    engine.DoSpecialRequest(kSpecialRequestDeserializePatch, &patch, &message);
    kiv::ClearRandomSeedForTesting();
    SynthState& state = engine.GetRunningDocument()->GetSynthState();
    for (Module* m : state.GetAllModules()) testsupport::SeedAddressNoise(m);
    // Each listing of every voice again is checked against one from scratch.
    state.SetCheckListing(true);
    std::vector<float> l(512), r(512);
    float* outs[2] = {l.data(), r.data()};
    testsupport::OutputHash hash;
    const uint8_t chord[4] = {48, 55, 60, 64};
    for (int b = 0; b < 420; ++b) {
        MidiEventList events;
        if (b == 2 || b == 330)
            for (int i = 0; i < 4; ++i) events.Add(uint32_t(37 * i), 0x90, chord[i], uint8_t(70 + 10 * i), 0, 0.0f);
        if (b == 60 || b == 380)
            for (int i = 0; i < 4; ++i) events.Add(uint32_t(11 * i), 0x80, chord[i], 0, 0, 0.0f);
        // Macro 1 moves while the notes sound, while the voices sleep and as they wake.
        if ((b >= 20 && b < 90) || (b >= 300 && b < 350)) engine.SetParameter(0, float(b % 23) / 22.0f);
        engine.Process(&events, 0, nullptr, outs, 512, 0, 2, nullptr);
        hash.Add(l.data(), 512);
        hash.Add(r.data(), 512);
    }
    EXPECT_EQ(state.ListingMismatches(), 0u);
    engine.Shutdown();
    return hash.Value();
}

TEST(PatchRenderFingerprint, PatchesSoundAsRecorded) {
    struct Case {
        const char* name;
        std::string patch;
        uint64_t expected;
    };
    const Case cases[] = {
        {"rack-demo", ShippedPatch("rack-demo.qvpatch"), 13276559241743886301ull},
        {"spectrum-demo", ShippedPatch("spectrum-demo.qvpatch"), 7101731903524376461ull},
        {"visualizers-demo", ShippedPatch("visualizers-demo.qvpatch"), 6653350883975945873ull},
        {"300 modules, one voice", testsupport::BuildSizedPatch(300, false), 15124043826675180637ull},
        {"160 modules, eight voices", testsupport::BuildSizedPatch(160, true), 4980267323286566941ull},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.patch.empty()) << c.name;
        const uint64_t figure = Render(c.patch);
        EXPECT_EQ(figure, c.expected) << c.name;
    }
}

}  // namespace
