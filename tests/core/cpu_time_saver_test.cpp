#include <gtest/gtest.h>

#include "core/synth_state.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using namespace testmods;

struct SaverTest : ::testing::Test {
    SynthState* state = new SynthState(44100.0f, 22, false);
    VoiceModule* voices = nullptr;
    void Build(bool enabled, bool keepOne, size_t n = 4) {
        state->SetKeepOneVoiceAwake(keepOne);
        state->SetCpuTimeSaverEnabled(enabled, n);
        voices = MakeModule<VoiceModule>(state, n);
        state->InsertModule(voices);
    }
    VoiceModule* V(size_t i) { return Voice<VoiceModule>(voices, i); }
    CpuTimeSaverVoice& R(size_t i) { return state->CpuTimeSaverVoices()[i]; }
    void Blocks(int n) {
        for (int i = 0; i < n; ++i) state->ProcessBlock();
    }
    // A two-voice module under a saver that keeps no voice awake.
    PassIOModule* AddTwoVoicePassModule() {
        state->SetKeepOneVoiceAwake(false);
        state->SetCpuTimeSaverEnabled(true, 2);
        PassIOModule* m = MakeModule<PassIOModule>(state, 2);
        state->InsertModule(m);
        return m;
    }
    // Runs a block with a mark on each of m's two voices' DSP input: true when the voice's input
    // was prepared (the preparation overwrites the mark; a left-out evaluation keeps it).
    bool PreparedInNextBlock(PassIOModule* m, size_t voice) {
        for (size_t v = 0; v < 2; ++v) Voice<PassIOModule>(m, v)->dsp().level.value = -1.0f;
        state->ProcessBlock();
        return Voice<PassIOModule>(m, voice)->dsp().level.value != -1.0f;
    }
    ~SaverTest() override {
        if (voices) voices->Release();
        state->Release();
    }
};

TEST_F(SaverTest, OffProcessesEveryVoiceEveryBlock) {
    Build(false, true);
    Blocks(5000);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(V(i)->dsp().processed, 5000) << i;
        EXPECT_EQ(V(i)->asleep, 0);
    }
}

TEST_F(SaverTest, PartialModeSleepsAQuietVoiceAfterTwoSecondsOfSilence) {
    Build(true, true);
    R(1).Wake();
    R(2).Wake();   // voice 2 is now the one kept awake; voice 1 only stays awake while it sounds
    const int blocksFor2s = (88200 + 21) / 22;   // 88,200 quiet samples at 44.1 kHz
    Blocks(blocksFor2s - 1);
    EXPECT_TRUE(R(1).awake);
    Blocks(1);
    EXPECT_FALSE(R(1).awake);
    const int processed = V(1)->dsp().processed;
    Blocks(10);
    EXPECT_EQ(V(1)->dsp().processed, processed);
    EXPECT_EQ(V(1)->asleep, 10);
    // The kept voice keeps running even though it is silent too.
    EXPECT_EQ(V(2)->dsp().processed, blocksFor2s + 10);
    // Waking it again resets the module once, then processes.
    R(1).Wake();
    Blocks(1);
    EXPECT_EQ(V(1)->wakes, 1);
    EXPECT_EQ(V(1)->dsp().processed, processed + 1);
}

TEST_F(SaverTest, HeldGateKeepsAVoiceAwakeOnlyFromTwoVolts) {
    struct Case {
        float gate;
        bool awake;
    } cases[] = {{2.0f, true}, {1.99f, false}, {10.0f, true}, {0.0f, false}};
    for (const Case& c : cases) {
        SynthState* s = new SynthState(44100.0f, 22, false);
        s->SetCpuTimeSaverEnabled(true, 4);
        VoiceModule* m = MakeModule<VoiceModule>(s, 4);
        s->InsertModule(m);
        Voice<VoiceModule>(m, 1)->dsp().gateLevel = c.gate;
        s->CpuTimeSaverVoices()[1].Wake();
        s->CpuTimeSaverVoices()[2].Wake();
        for (int i = 0; i < 4100; ++i) s->ProcessBlock();
        EXPECT_EQ(s->CpuTimeSaverVoices()[1].awake, c.awake) << c.gate;
        m->Release();
        s->Release();
    }
}

TEST_F(SaverTest, LoudVoicesStayAwakeAndSleepRequestsWinAtTheEndOfTheBlock) {
    Build(true, false);
    V(3)->dsp().level = 0.5f;
    R(3).Wake();
    Blocks(5000);
    EXPECT_TRUE(R(3).awake);
    V(3)->requestSleep = true;
    Blocks(1);
    EXPECT_FALSE(R(3).awake);
    EXPECT_FALSE(R(3).wasAwake);
}

TEST_F(SaverTest, UnforcedVoiceWithoutWatchedOutputsSleepsAtTheEndOfItsWakeBlock) {
    state->SetKeepOneVoiceAwake(false);
    state->SetCpuTimeSaverEnabled(true, 2);
    PassModule* p = MakeModule<PassModule>(state, 2);   // registers no gates or outputs
    state->InsertModule(p);
    state->CpuTimeSaverVoices()[1].Wake();
    state->ProcessBlock();
    EXPECT_FALSE(state->CpuTimeSaverVoices()[1].awake);
    EXPECT_EQ(Voice<PassModule>(p, 1)->dsp().counts.process, 1);
    state->ProcessBlock();
    EXPECT_EQ(Voice<PassModule>(p, 1)->dsp().counts.process, 1);
    p->Release();
}

// A sleeping voice whose inputs stand still is not evaluated at all (its preparation would only
// repeat itself); it is again, block by block, while a knob it follows glides to a new value. The
// kept voice, whose inputs panels show, is evaluated asleep or not.
TEST_F(SaverTest, SleepingVoiceIsLeftOutWhileItsInputsStandStill) {
    PassIOModule* m = AddTwoVoicePassModule();
    auto prepared = [&](size_t voice) { return PreparedInNextBlock(m, voice); };
    R(1).Wake();
    state->ProcessBlock();   // voice 1 processes once, then falls asleep (it watches nothing)
    R(0).Wake();             // voice 0 is now the kept one
    // Voice 1's first asleep block: evaluated, found still (its inputs stood since the block it
    // processed, so their preparation was left out).
    EXPECT_FALSE(prepared(1));
    ASSERT_FALSE(R(0).awake);
    ASSERT_FALSE(R(1).awake);
    for (int i = 0; i < 50; ++i) {
        ASSERT_FALSE(prepared(1)) << i;
        ASSERT_TRUE(prepared(0)) << i;
    }

    m->SetInputValue("inLevel", 0.5f);
    int glide = 0;
    while (prepared(1) && glide < 1000) ++glide;
    EXPECT_EQ(glide, 201);   // the knob ramp's 200 steps, then the block that finds it still
    for (int i = 0; i < 50; ++i) ASSERT_FALSE(prepared(1)) << i;

    // Woken, it processes with the glided value, exactly as if it had been prepared throughout.
    R(1).Wake();
    state->ProcessBlock();
    EXPECT_EQ(Voice<PassIOModule>(m, 1)->dsp().level.lastValue, 0.5f);
    m->Release();
}

// The same with the sleeping voice first in the evaluation order and the kept voice after it:
// the knob's move reaches the sleeping voice in the block it is made, not a block later when the
// kept voice's evaluation would first notice it.
TEST_F(SaverTest, SleepingVoiceFirstInOrderFollowsAKnobInTheBlockItMoves) {
    PassIOModule* m = AddTwoVoicePassModule();
    auto prepared = [&](size_t voice) { return PreparedInNextBlock(m, voice); };
    state->ProcessBlock();   // voice 0 processes once, then falls asleep (it watches nothing)
    R(1).Wake();             // voice 1 is now the kept one
    int settle = 0;
    while (prepared(0) && settle < 1000) ++settle;
    ASSERT_LT(settle, 1000);
    for (int i = 0; i < 50; ++i) ASSERT_FALSE(prepared(0)) << i;

    m->SetInputValue("inLevel", 0.5f);
    EXPECT_TRUE(prepared(0));
    int glide = 1;
    while (prepared(0) && glide < 1000) ++glide;
    EXPECT_EQ(glide, 201);
    R(0).Wake();
    state->ProcessBlock();
    EXPECT_EQ(Voice<PassIOModule>(m, 0)->dsp().level.lastValue, 0.5f);
    m->Release();
}

// A sleeping voice with a gliding input wired to a producer is left out while the producer reads
// what the input's ramp stands at; the block the producer moves, it is evaluated again and glides
// exactly as if it had been prepared throughout.
TEST_F(SaverTest, SleepingVoiceWithAWiredInputIsLeftOutWhileItsSourceStands) {
    state->SetKeepOneVoiceAwake(false);
    state->SetCpuTimeSaverEnabled(true, 2);
    SourceModule* src = MakeModule<SourceModule>(state, 2);
    PassIOModule* m = MakeModule<PassIOModule>(state, 2);
    state->InsertModule(src);
    state->InsertModule(m);
    state->Connect(src, "outCV", m, "inLevel");
    auto prepared = [&](size_t voice) { return PreparedInNextBlock(m, voice); };
    R(1).Wake();
    state->ProcessBlock();
    R(0).Wake();   // voice 0 is now the kept one; voice 1 sleeps, its input standing at the source's 0
    int settle = 0;
    while (prepared(1) && settle < 1000) ++settle;
    ASSERT_LT(settle, 1000);
    for (int i = 0; i < 50; ++i) ASSERT_FALSE(prepared(1)) << i;

    // The sleeping producer's output moves (as a producer that runs asleep may move it); its own
    // knob goes along so that it keeps the value once woken.
    src->GetVoice(1)->FindCVInput("inValue")->SetKnobValue(0.5f);
    Voice<SourceModule>(src, 1)->dsp().cv.Set(0.5f);
    int glide = 0;
    while (prepared(1) && glide < 1000) ++glide;
    EXPECT_EQ(glide, 201);   // the ramp's 200 steps, then the block that finds it still
    for (int i = 0; i < 50; ++i) ASSERT_FALSE(prepared(1)) << i;

    R(1).Wake();
    state->ProcessBlock();
    EXPECT_EQ(Voice<PassIOModule>(m, 1)->dsp().lastLevel, 0.5f);
    state->Disconnect(src, "outCV", m, "inLevel");
    m->Release();
    src->Release();
}

TEST_F(SaverTest, RecordSetUpMessages) {
    testsupport::StderrCapture capture;
    state->SetCpuTimeSaverEnabled(true, 0);
    EXPECT_EQ(state->CpuTimeSaverVoices().size(), 1u);
    state->SetCpuTimeSaverEnabled(true, 3);
    EXPECT_EQ(capture.Text(),
              "SynthStarte::SetCpuTimeSaverEnabled called with a polyphony of 0\n"
              "SynthStarte::SetCpuTimeSaverEnabled mismatched polyphony (argument says 3, but object was already "
              "initialized with 1\n");
    EXPECT_EQ(state->CpuTimeSaverVoices().size(), 1u);

    SynthState* big = new SynthState(44100.0f, 22, false);
    big->SetCpuTimeSaverEnabled(true, 100);
    EXPECT_EQ(big->CpuTimeSaverVoices().size(), 88u);
    big->Release();
}

TEST_F(SaverTest, OneVoiceModulesGetTheWholeListAndLaterInsertsGetRecords) {
    Build(true, true, 3);
    PassModule* mixer = MakeModule<PassModule>(state, 1);
    state->InsertModule(mixer);
    EXPECT_EQ(mixer->GetCpuTimeSaverVoiceList(), &state->CpuTimeSaverVoices());
    EXPECT_EQ(V(2)->GetCpuTimeSaverVoice(), &R(2));
    mixer->Release();
    EXPECT_EQ(state->GetCpuTimeSaverVoice(), 0u);
    R(2).Wake();
    EXPECT_EQ(state->GetCpuTimeSaverVoice(), 2u);
}

}  // namespace
