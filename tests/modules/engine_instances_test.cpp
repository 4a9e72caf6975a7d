// Engines in one process keep their scheduling state to themselves: a wire edit or a DSP reset in
// one rebuilds only its own evaluation order and drops only its own voices' fast finish path.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/module_factory.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "modules/mixers/mono_mixers.h"
#include "support/test_support.h"
#include "support/voice_patch.h"

namespace {

using namespace Quorvelander;

Module* OneOf(SynthState& s, const char* type) {
    const std::set<Module*> found = s.GetModulesOfType(type);
    return found.empty() ? nullptr : *found.begin();
}

// One engine playing the voice patch, and what an edit in it moves.
struct Instance {
    Synth engine;
    SynthState* state = nullptr;

    void Open(const std::string& patch) {
        testsupport::StderrCapture quiet;
        engine.Initialize(48000.0f);
        std::string text = patch, message;
        ASSERT_EQ(engine.DoSpecialRequest(2400, &text, &message), 1) << message;
        state = &engine.GetRunningDocument()->GetSynthState();
    }
    void Play(int blocks) {
        float l[512], r[512];
        float* outs[2] = {l, r};
        for (int b = 0; b < blocks; ++b) engine.Process(nullptr, 0, nullptr, outs, 512, 0, 2, nullptr);
    }
    struct Counts {
        uint64_t orderBuilds, wiring, resets;
        bool operator==(const Counts& o) const {
            return orderBuilds == o.orderBuilds && wiring == o.wiring && resets == o.resets;
        }
    };
    Counts Now() const { return {state->EvaluationOrderBuilds(), state->Wiring()->Read(), state->Resets()->Read()}; }
    ~Instance() { engine.Shutdown(); }
};

TEST(EngineInstances, AnEditInOneEngineLeavesTheOthersOrderAndFastPathsAlone) {
    const std::string patch = testsupport::BuildVoicePatch(48000.0, true, 3.0f, -4.0f);
    Instance a, b;
    a.Open(patch);
    b.Open(patch);
    ASSERT_FALSE(HasFatalFailure());
    a.Play(10);
    b.Play(10);
    Module* adsr = OneOf(*a.state, "ADSRv2");
    Module* vca = OneOf(*a.state, "VCA2Ch");
    Module* ladder = OneOf(*a.state, "LadderFilter2ChV2");
    ASSERT_TRUE(adsr && vca && ladder);

    struct Edit {
        const char* what;
        std::function<void()> make;
        bool rebuildsOrder;   // in the engine edited
    };
    const std::vector<Edit> edits = {
        {"wire added", [&] { a.state->Connect(adsr, "outEnvelope", vca, "inAmplitude2"); }, true},
        {"wire removed", [&] { a.state->Disconnect(adsr, "outEnvelope", vca, "inAmplitude2"); }, true},
        {"DSP reset", [&] { ladder->GetDSP()->Reset(); }, false},
    };
    for (const Edit& e : edits) {
        const Instance::Counts before = a.Now(), other = b.Now();
        e.make();
        a.Play(2);
        b.Play(2);
        const Instance::Counts after = a.Now();
        EXPECT_FALSE(after == before) << e.what << ": the edited engine saw nothing";
        if (e.rebuildsOrder) EXPECT_GT(after.orderBuilds, before.orderBuilds) << e.what;
        EXPECT_TRUE(b.Now() == other) << e.what << ": the other engine's order or counts moved";
    }
}

// The reset of a DSP object held outside its owner's sub-module list (the dual mixer's inner
// mixers, whose volumes are the module's inputs) counts in the engine that runs it, like every
// module type's own reset; no other engine's count moves.
TEST(EngineInstances, EveryModuleTypesResetCountsInItsOwnEngine) {
    RegisterModuleCatalogue();
    testsupport::StderrCapture quiet;
    Document a(48000.0, "", nullptr, Synth::Product());
    Document b(48000.0, "", nullptr, Synth::Product());
    const qc4::ResetCounter& mine = *a.GetSynthState().Resets();
    const qc4::ResetCounter& other = *b.GetSynthState().Resets();
    for (const std::string& type : ModuleFactory::GetInstance().GetTypeNames()) {
        Module* m = nullptr;
        try {
            m = a.CreateModule(type, 1, -1, nullptr, nullptr);
        } catch (const std::exception&) {
            m = nullptr;
        }
        if (!m || !m->GetDSP()) continue;
        const uint64_t before = mine.Read(), otherBefore = other.Read();
        m->GetDSP()->Reset();
        EXPECT_GT(mine.Read(), before) << type;
        EXPECT_EQ(other.Read(), otherBefore) << type;
    }
    auto* mixer = dynamic_cast<QuorvelanderModules::DualMixer*>(a.CreateModule("DualMixer", 1, -1, nullptr, nullptr));
    ASSERT_NE(mixer, nullptr);
    for (auto& inner : mixer->dsp().mixers) {
        const uint64_t before = mine.Read();
        inner.Reset();
        EXPECT_EQ(mine.Read(), before + 1);
    }
}

}  // namespace
