// A voice that processes block after block while nothing about its inputs moves leaves out their
// preparation, which would only write the same values again. Everything that can make the next
// preparation differ must bring it back in the very block it happens: a knob, an amount or a
// gain of voice 0 moving, a knob of a voice's own, a wire.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/synth_state.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using namespace testmods;

// One input of each voice's own, linked to nothing (its amounts neither).
class ManualDSP : public qc4::ModuleBase {
public:
    explicit ManualDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) { seen = manual.Read(); }
    qc4::InputVar manual{this, 0.0f};
    float seen = 0.0f;
};

class ManualModule : public ModuleWrapper<ManualDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareManualCVInput(&dsp_.manual, "inManual"); }
};

// Two-voice source and pass-through, the source's audio through the pass's input at unity gain,
// no CPU-time saver: every voice processes every block.
struct SteadyPatch : PatchRig {
    static constexpr size_t kVoices = 2;
    SourceModule* src = nullptr;
    PassIOModule* pass = nullptr;
    ManualModule* manual = nullptr;

    void Build() {
        src = Add<SourceModule>(kVoices);
        pass = Add<PassIOModule>(kVoices);
        manual = Add<ManualModule>(kVoices);
        state->Connect(src, "outAudio", pass, "inAudio");
        pass->SetInputValue("inLevel", 0.5f);
        // Voice 1's own knob stays at 0, where it started.
        Voice<SourceModule>(src, 0)->SetInputValue("inValue", 0.25f);
        state->SetRunning(true);
        state->TryProcessOperations();
        Blocks(300);   // the knob ramps and the wire's fade have settled
    }
    PassDSP& Pass(size_t v) { return Voice<PassIOModule>(pass, v)->dsp(); }
    SourceDSP& Src(size_t v) { return Voice<SourceModule>(src, v)->dsp(); }
    // Marks the voice's DSP input: one block later the mark is gone when the input was prepared.
    bool LeftOut(size_t voice) {
        Pass(voice).level.value = -7.0f;
        Blocks(1);
        const bool left = Pass(voice).level.value == -7.0f;
        Pass(voice).level.value = 0.5f;   // what the preparation would have written
        return left;
    }
};

// The shortcut is taken: without it the cases below would prove nothing.
TEST(SteadyPreparation, StandingInputsOfAProcessingVoiceAreNotPreparedAgain) {
    SteadyPatch t;
    t.Build();
    auto LeftOut = [&](size_t v) { return t.LeftOut(v); };
    SynthState* state = t.state;
    SourceModule* src = t.src;
    PassIOModule* pass = t.pass;
    EXPECT_TRUE(LeftOut(0));
    EXPECT_TRUE(LeftOut(1));
    // A voice whose input reads a wire is prepared every block: the producer may move.
    state->Connect(src, "outCV", pass, "inLevel");
    t.Blocks(1);
    EXPECT_FALSE(LeftOut(0));
    EXPECT_FALSE(LeftOut(1));
}

// Each edit, made once the voices stand still, shows in the next block as a full preparation
// would show it.
TEST(SteadyPreparation, EveryEditReachesTheNextBlock) {
    constexpr size_t kVoices = SteadyPatch::kVoices;
    struct Case {
        const char* name;
        std::function<void(SteadyPatch&)> edit;
        std::function<void(SteadyPatch&)> check;
    };
    auto rampStep = [](float from, float to) {
        Ramp r;
        r.Update(from);
        r.Update(to);
        return r.current;
    };
    const Case cases[] = {
        {"voice 0's knob, followed by both voices",
         [](SteadyPatch& t) { t.pass->SetInputValue("inLevel", 0.9f); },
         [&](SteadyPatch& t) {
             for (size_t v = 0; v < kVoices; ++v) EXPECT_EQ(t.Pass(v).lastLevel, rampStep(0.5f, 0.9f)) << v;
         }},
        // The sum is not a number and the input hands on its knob's value instead; the mark
        // shows that it was prepared.
        {"an amount that makes the unwired modulation sum not a number",
         [](SteadyPatch& t) {
             for (size_t v = 0; v < kVoices; ++v) t.Pass(v).level.value = -7.0f;
             t.pass->SetInputModAttenuverter("inLevel", 2, NAN);
         },
         [](SteadyPatch& t) {
             for (size_t v = 0; v < kVoices; ++v) EXPECT_EQ(t.Pass(v).lastLevel, 0.5f) << v;
         }},
        {"the audio input's gain",
         [](SteadyPatch& t) { t.pass->SetInputValue("inAudio", 2.5f); },
         [](SteadyPatch& t) {
             // The gain ramp leaves unity: the input no longer reads the source's block as it is.
             EXPECT_LT(t.Pass(0).seen[21], 0.25f);
             EXPECT_GT(t.Pass(0).seen[21], 0.24f);
         }},
        {"a knob that voice 1 holds on its own",
         [](SteadyPatch& t) { t.src->GetVoice(1)->FindCVInput("inPlain")->SetKnobValue(3.0f); },
         [](SteadyPatch& t) {
             EXPECT_EQ(t.Src(1).plainSeen, 3.0f);
             EXPECT_EQ(t.Src(0).plainSeen, 0.0f);
         }},
        {"a knob of voice 1 that follows nothing",
         [](SteadyPatch& t) { t.manual->GetVoice(1)->FindCVInput("inManual")->SetKnobValue(2.0f); },
         [](SteadyPatch& t) { EXPECT_EQ(Voice<ManualModule>(t.manual, 1)->dsp().seen, 2.0f); }},
        {"a switch of voice 0, followed at once",
         [](SteadyPatch& t) { t.src->SetInputValue("inOnOff", 10.0f); },
         [](SteadyPatch& t) {
             for (size_t v = 0; v < kVoices; ++v) EXPECT_EQ(t.Src(v).switchSeen, 10.0f) << v;
         }},
        {"a wire to the knob's input",
         [](SteadyPatch& t) { t.state->Connect(t.src, "outCV", t.pass, "inLevel"); },
         [&](SteadyPatch& t) {
             EXPECT_EQ(t.Pass(0).lastLevel, rampStep(0.5f, 0.25f));
             EXPECT_EQ(t.Pass(1).lastLevel, rampStep(0.5f, 0.0f));
         }},
        {"a wire to a modulation slot",
         [](SteadyPatch& t) { t.state->Connect(t.src, "outCV", t.pass, "inLevel", 1); },
         [](SteadyPatch& t) { EXPECT_EQ(t.Pass(0).lastLevel, 0.5f + 0.25f * 0.2f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SteadyPatch t;
        t.Build();
        ASSERT_TRUE(t.LeftOut(0));
        ASSERT_TRUE(t.LeftOut(1));
        t.Blocks(1);
        c.edit(t);
        t.Blocks(1);
        c.check(t);
    }
}

// A knob or an amount set within about a float spacing of where its ramp stands leaves the ramp
// where it is for good: the input then stands, and the voice leaves its preparation out again
// instead of preparing it every block for ever. What the voice reads stays what it read.
TEST(SteadyPreparation, ARampTooCloseToItsTargetToMoveLetsTheVoiceStand) {
    constexpr size_t kVoices = SteadyPatch::kVoices;
    // The amount next above 1 whose ramp target (a fifth of it) is not a fifth of 1: a float
    // spacing or two above it.
    float amount = 1.0f;
    while (amount * 0.2f == 0.2f) amount = std::nextafter(amount, 2.0f);
    ASSERT_LE(amount * 0.2f, std::nextafter(std::nextafter(0.2f, 1.0f), 1.0f));
    struct Case {
        const char* name;
        std::function<void(SteadyPatch&)> setUp;   // before the ramps settle
        std::function<void(SteadyPatch&)> edit;
    };
    const Case cases[] = {
        {"the knob, one spacing up", [](SteadyPatch&) {},
         [](SteadyPatch& t) { t.pass->SetInputValue("inLevel", std::nextafter(0.5f, 1.0f)); }},
        {"the knob, two spacings down", [](SteadyPatch&) {},
         [](SteadyPatch& t) {
             t.pass->SetInputValue("inLevel", std::nextafter(std::nextafter(0.5f, 0.0f), 0.0f));
         }},
        {"an amount, a spacing or two up", [](SteadyPatch& t) { t.pass->SetInputModAttenuverter("inLevel", 1, 1.0f); },
         [&](SteadyPatch& t) { t.pass->SetInputModAttenuverter("inLevel", 1, amount); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SteadyPatch t;
        t.Build();
        c.setUp(t);
        t.Blocks(300);
        ASSERT_TRUE(t.LeftOut(0));
        ASSERT_TRUE(t.LeftOut(1));
        c.edit(t);
        t.Blocks(2);
        for (size_t v = 0; v < kVoices; ++v) EXPECT_EQ(t.Pass(v).lastLevel, 0.5f) << "voice " << v;
        for (size_t v = 0; v < kVoices; ++v) EXPECT_TRUE(t.LeftOut(v)) << "voice " << v;
        // It stays standing, and an edit afterwards still reaches the next block.
        t.Blocks(50);
        EXPECT_TRUE(t.LeftOut(0));
        t.pass->SetInputValue("inLevel", 0.9f);
        t.Blocks(1);
        EXPECT_GT(t.Pass(0).lastLevel, 0.5f);
    }
}

}  // namespace

namespace {

// Voices asleep whose asleep step does something (it counts) are evaluated every block; once
// their inputs stand, they leave out the preparation as well, and every edit still reaches them
// in the next block. (Voice 1 never processed: its inputs were never ended, so they jump to
// their values.) Woken, it processes what a preparation every block gives.
TEST(SteadyPreparation, SleepingVoicesWithAStepOfTheirOwnRepeatToo) {
    constexpr size_t kVoices = 2;
    PatchRig rig;
    SynthState* state = rig.state;
    state->SetKeepOneVoiceAwake(false);
    state->SetCpuTimeSaverEnabled(true, kVoices);
    PassModule* pass = rig.Add<PassModule>(kVoices);
    pass->SetInputValue("inLevel", 0.5f);
    auto dsp = [&](size_t v) -> PassDSP& { return Voice<PassModule>(pass, v)->dsp(); };
    auto block = [&] { state->ProcessBlock(); };
    for (int i = 0; i < 300; ++i) block();
    ASSERT_EQ(dsp(1).counts.process, 0);
    // A preparation overwrites the mark.
    auto leftOut = [&](float prepared) {
        dsp(1).level.value = -7.0f;
        const int asleep = dsp(1).counts.asleep;
        block();
        EXPECT_EQ(dsp(1).counts.asleep, asleep + 1);   // the step still runs
        const bool left = dsp(1).level.value == -7.0f;
        dsp(1).level.value = prepared;   // what the preparation would have written
        return left;
    };
    EXPECT_TRUE(leftOut(0.5f));

    pass->SetInputValue("inLevel", 0.9f);
    block();
    EXPECT_EQ(dsp(1).level.value, 0.9f);
    EXPECT_TRUE(leftOut(0.9f));
    pass->SetInputModAttenuverter("inLevel", 3, NAN);
    dsp(1).level.value = -7.0f;
    block();
    EXPECT_EQ(dsp(1).level.value, 0.9f);   // prepared, and the knob's value stands in for the sum
    pass->SetInputModAttenuverter("inLevel", 3, 1.0f);
    for (int i = 0; i < 50; ++i) block();
    EXPECT_TRUE(leftOut(0.9f));
    state->CpuTimeSaverVoices()[1].Wake();
    block();
    EXPECT_EQ(dsp(1).counts.process, 1);
    EXPECT_EQ(dsp(1).lastLevel, 0.9f);
}

}  // namespace

namespace {

// Two knobs: one the step reads, one it only asks whether it changed.
class AskingDSP : public qc4::ModuleBase {
public:
    explicit AskingDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {
        read.Read();
        askedChanged = asked.HasChanged();
    }
    qc4::InputVar read{this, 0.0f};
    qc4::InputVar asked{this, 0.0f};
    bool askedChanged = false;
};

class AskingModule : public ModuleWrapper<AskingDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareLinearCVInput(&dsp_.read, "inRead", -10.0f, 10.0f);
        DeclareLinearCVInput(&dsp_.asked, "inAsked", -10.0f, 10.0f);
    }
};

}  // namespace

// A reset marks every DSP input changed for the step that follows; the end of that block clears
// the marks of the inputs left unprepared as well, as it does after any block in which they were
// prepared: a step must not see a standing knob as changed block after block.
TEST(SteadyPreparation, AResetMarksStandingInputsChangedForOneBlockOnly) {
    PatchRig t;
    AskingModule* m = t.Add<AskingModule>(2);
    m->SetInputValue("inAsked", 3.0f);
    t.state->SetRunning(true);
    t.Blocks(300);
    for (size_t v = 0; v < 2; ++v) {
        SCOPED_TRACE("voice " + std::to_string(v));
        AskingDSP& dsp = Voice<AskingModule>(m, v)->dsp();
        EXPECT_FALSE(dsp.askedChanged);
        // Left out: the preparation would have put the knob's value back.
        dsp.asked.value = -7.0f;
        t.Blocks(1);
        ASSERT_EQ(dsp.asked.value, -7.0f);
        dsp.asked.value = 3.0f;
        t.Blocks(1);
        EXPECT_FALSE(dsp.askedChanged);

        dsp.Reset();
        t.Blocks(1);
        EXPECT_TRUE(dsp.askedChanged);
        t.Blocks(1);
        EXPECT_FALSE(dsp.askedChanged);
        EXPECT_EQ(dsp.asked.changedMark, 0.0f);
    }
}
