// The output tap of the display modules: an uncabled display reads the two buffers that feed the
// internal output at unity, only while it processes; a cable stops the tap; a patch without the
// internal output says so once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/visualizers/auto_connect_to_output.h"

namespace Quorvelander {
namespace {

// Drives a small patch through whole blocks and checks what a display module's two signal inputs
// read. A ramp source writes known values, a probe built on the tap's base class copies what
// reaches it, and a rig owns the state and modules and can leave the internal output out. Each
// test builds its own rig, adds a probe, sets levels and cables, runs blocks, then compares the
// recorded samples and the probe's own account of the tap.
constexpr size_t kBlock = 16;

// Writes a ramp of its own level into both outputs, different per side.
class RampDSP : public qc4::ModuleBase {
public:
    explicit RampDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        float* l = left.BeginWrite(n);
        float* r = right.BeginWrite(n);
        // The sides mirror each other, so swapped channels show as a wrong sign: at level 3,
        // sample 2 is 5 on the left and -5 on the right.
        for (size_t i = 0; i < n; ++i) {
            l[i] = level + float(i);
            r[i] = -level - float(i);
        }
    }
    float level = 1.0f;
    qc4::OutputBuffer left, right;
};

class Ramp : public ModuleWrapper<RampDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioOutput(&dsp_.left, "outLeft");
        DeclareAudioOutput(&dsp_.right, "outRight");
    }
};

// Records what its inputs read and how many readers the output's wires had while it processed.
class ProbeDSP : public qc4::ModuleBase {
public:
    explicit ProbeDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        // The samples are copied because the inputs go back to silence once the block is over;
        // assign replaces the old contents, so the tests see the last block alone.
        ++blocks;
        for (size_t c = 0; c < 2; ++c) {
            const float* x = signal[c].GetSamples();
            seen[c].assign(x, x + n);
        }
        // The reader count has to be taken here, inside the block, since the tap's extra reader is
        // gone by the time a test can look. Without a watched buffer it stays 0.
        readersWhileProcessing = watched ? watched->readers : 0;
    }
    qc4::InputBuffer trigger, signal[2];
    std::vector<float> seen[2];
    const qc4::OutputBuffer* watched = nullptr;
    uint64_t readersWhileProcessing = 0;
    int blocks = 0;
};

// Hands its DSP's inputs to the base class, which does the tapping. The pointers lead into this
// module's own dsp_, so they live as long as the module does.
class Probe : public AutoConnectToOutputModule<ProbeDSP> {
public:
    explicit Probe(SynthState* state) : AutoConnectToOutputModule(state) {
        leftInput = &dsp_.signal[0];
        rightInput = &dsp_.signal[1];
        // The trigger is listed apart from the signal pair because a cable on it alone still lets
        // a one-voice display tap.
        extraInputs.push_back(&dsp_.trigger);
    }
    void FillIO() override {
        DeclareAudioInput(&dsp_.trigger, "inTriggerExternal");
        // The array's inputs are numbered from 1: signal[0] is cabled as "inSignal1" and signal[1]
        // as "inSignal2".
        DeclareAudioInputArray(dsp_.signal, "inSignal");
    }
};

struct TapRig {
    explicit TapRig(bool withOutput = true) : state(new SynthState(48000.0f, kBlock, false)) {
        // The catalogue must be registered before the factory is asked for the output by its type
        // name.
        RegisterModuleCatalogue();
        source = Add<Ramp>();
        if (withOutput) {
            out = ModuleFactory::GetInstance().CreateModule(kInternalStereoAudioOutType, state, 1);
            owned.push_back(out);
            state->Connect(source, "outLeft", out, "inAudioLeft");
            state->Connect(source, "outRight", out, "inAudioRight");
        }
    }
    ~TapRig() {
        // Modules go before the state they were built on.
        for (Module* m : owned) m->Release();
        state->Release();
    }
    // Builds a module of the given voice count, at least 1. The first voice is made with null and
    // passed to the later ones, which ties them to it; it alone is inserted, kept for release and
    // returned.
    template <class M>
    M* Add(size_t voices = 1) {
        Module* first = nullptr;
        for (size_t i = 0; i < voices; ++i) {
            Module* v = CreateModuleVoice<M>(state, first);
            if (!first) first = v;
        }
        state->InsertModule(first);
        owned.push_back(first);
        return static_cast<M*>(first);
    }
    void Run(int blocks = 1) {
        for (int i = 0; i < blocks; ++i) state->ProcessBlock();
    }
    // Takes the pending lines out as it reads them, so a second call returns just what was
    // reported in between. The say-it-once test depends on this.
    std::string Notices() {
        std::string text;
        state->Diagnostics().DrainOnMessageThread([&](const char* line) { text += line; });
        return text;
    }

    SynthState* state;
    Ramp* source = nullptr;
    Module* out = nullptr;
    std::vector<Module*> owned;
};

// The block a Ramp writes at this level, sign 1 for its left side and -1 for its right. The values
// are small whole numbers, exact in float, so vectors can be compared for equality.
std::vector<float> RampOf(float level, float sign) {
    std::vector<float> v(kBlock);
    for (size_t i = 0; i < kBlock; ++i) v[i] = sign * (level + float(i));
    return v;
}

TEST(OutputTap, AnUncabledDisplayReadsTheOutputsWiresAtUnityOnlyWhileItProcesses) {
    TapRig rig;
    Probe* probe = rig.Add<Probe>();
    probe->SetInputValue("inSignal1", 0.0f);   // a gain of 0 on the inputs is bypassed by the tap
    rig.source->dsp().level = 3.0f;
    rig.Run(3);
    ASSERT_NE(probe->GetLeftWire(), nullptr);
    EXPECT_EQ(probe->GetLeftWire(), &rig.source->dsp().left);
    EXPECT_EQ(probe->GetRightWire(), &rig.source->dsp().right);
    EXPECT_EQ(probe->dsp().seen[0], RampOf(3.0f, 1.0f));
    EXPECT_EQ(probe->dsp().seen[1], RampOf(3.0f, -1.0f));

    // The wire has one reader (the output module) between blocks and two while the probe runs.
    const uint64_t between = rig.source->dsp().left.readers;
    // Set after the first blocks, so one more block is needed to record a count.
    probe->dsp().watched = &rig.source->dsp().left;
    rig.Run();
    EXPECT_EQ(probe->dsp().readersWhileProcessing, between + 1);
    EXPECT_EQ(rig.source->dsp().left.readers, between);
    EXPECT_TRUE(probe->IsConnectedToOutput()) << "the panel's checker sees the tap between blocks";
    // Between blocks the inputs read their own silence again.
    EXPECT_FALSE(InputHasSource(&probe->dsp().signal[0]));
    EXPECT_FALSE(InputHasSource(&probe->dsp().signal[1]));
    EXPECT_EQ(rig.Notices(), "");
}

TEST(OutputTap, CablesDecideWhetherTheDisplayTaps) {
    struct Case {
        const char* name;
        const char* cabled;   // input of the probe cabled from the other source, or null
        size_t voices;
        bool taps;
    };
    const Case cases[] = {
        {"nothing cabled", nullptr, 1, true},
        {"signal 1 cabled", "inSignal1", 1, false},
        {"signal 2 cabled", "inSignal2", 1, false},
        {"trigger alone, one voice", "inTriggerExternal", 1, true},
        {"trigger alone, two voices", "inTriggerExternal", 2, false},
        {"nothing cabled, two voices", nullptr, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TapRig rig;
        rig.source->dsp().level = 5.0f;
        Ramp* other = rig.Add<Ramp>(c.voices);   // a cable joins modules of one voice count
        // Far from the output's level, so the samples name their source: 5 to 20 comes from the
        // output's wires, 100 to 115 from the cable.
        other->dsp().level = 100.0f;
        Probe* probe = rig.Add<Probe>(c.voices);
        if (c.cabled) rig.state->Connect(other, "outLeft", probe, c.cabled);
        rig.Run(3);
        const std::vector<float> silence(kBlock, 0.0f);
        if (c.taps) {
            EXPECT_EQ(probe->dsp().seen[0], RampOf(5.0f, 1.0f));
            EXPECT_EQ(probe->dsp().seen[1], RampOf(5.0f, -1.0f));
        } else if (c.cabled == std::string("inSignal2")) {
            // The cabled signal only, silence on the other.
            EXPECT_EQ(probe->dsp().seen[0], silence);
            EXPECT_EQ(probe->dsp().seen[1], RampOf(100.0f, 1.0f));
        } else if (c.cabled == std::string("inSignal1")) {
            EXPECT_EQ(probe->dsp().seen[0], RampOf(100.0f, 1.0f));
            EXPECT_EQ(probe->dsp().seen[1], silence);
        } else {
            // The trigger cable on a two-voice display: no tap, and nothing is cabled to the
            // signals either.
            EXPECT_EQ(probe->dsp().seen[0], silence);
            EXPECT_EQ(probe->dsp().seen[1], silence);
        }
        EXPECT_EQ(probe->IsConnectedToOutput(), c.taps);
        // Voices other than 0 never tap.
        if (c.voices > 1) {
            auto* second = static_cast<Probe*>(probe->GetVoice(1));
            EXPECT_EQ(second->dsp().seen[0], silence);
            EXPECT_FALSE(second->IsConnectedToOutput());
        }
    }
}

// Here the samples would be the same with or without a tap, so the test relies on the probe's own
// report and on the inputs keeping their sources between blocks.
TEST(OutputTap, CablesFromTheOutputsOwnWiresStayOrdinaryCables) {
    TapRig rig;
    Probe* probe = rig.Add<Probe>();
    rig.state->Connect(rig.source, "outLeft", probe, "inSignal1");
    rig.state->Connect(rig.source, "outRight", probe, "inSignal2");
    rig.source->dsp().level = 2.0f;
    rig.Run(3);
    EXPECT_FALSE(probe->IsConnectedToOutput());
    EXPECT_EQ(probe->dsp().seen[0], RampOf(2.0f, 1.0f));
    // The cables are still in place after the block.
    EXPECT_TRUE(InputHasSource(&probe->dsp().signal[0]));
    EXPECT_TRUE(InputHasSource(&probe->dsp().signal[1]));
}

TEST(OutputTap, WithoutTheInternalOutputTheDisplayStaysSilentAndSaysSoOnce) {
    TapRig rig(false);
    Probe* probe = rig.Add<Probe>();
    rig.Run(5);
    EXPECT_TRUE(probe->IsOutputSearched());
    EXPECT_EQ(probe->GetLeftWire(), nullptr);
    // The source still runs at its default level of 1, so zeros show that nothing reached the
    // probe.
    EXPECT_EQ(probe->dsp().seen[0], std::vector<float>(kBlock, 0.0f));
    EXPECT_EQ(rig.Notices(), "InternalStereoAudioOut not found\n");
    rig.Run(5);
    EXPECT_EQ(rig.Notices(), "");
}

// The left wire is found, yet the left input must stay silent too; a tap of that side alone would
// show 4 to 19.
TEST(OutputTap, OneUnwiredSideOfTheOutputMeansNoTapAtAll) {
    TapRig rig(false);
    Module* out = ModuleFactory::GetInstance().CreateModule(kInternalStereoAudioOutType, rig.state, 1);
    rig.owned.push_back(out);
    rig.state->Connect(rig.source, "outLeft", out, "inAudioLeft");
    Probe* probe = rig.Add<Probe>();
    rig.source->dsp().level = 4.0f;
    rig.Run(3);
    EXPECT_NE(probe->GetLeftWire(), nullptr);
    EXPECT_EQ(probe->GetRightWire(), nullptr);
    EXPECT_EQ(probe->dsp().seen[0], std::vector<float>(kBlock, 0.0f));
}

}  // namespace
}  // namespace Quorvelander
