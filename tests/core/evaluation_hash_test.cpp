// Pins the engine's evaluation to the bit: a patch of the test modules that uses every kind of
// wire, modulation slot, knob ramp, gain, fade, feedback and CPU-time-saver transition, edited
// between blocks by a fixed script, must produce exactly the samples, values and processing steps
// recorded from the plain pull evaluation (each voice pulling its producers, preparing every
// input in every block). Any reorganisation of the evaluation for speed (schedules, skipped work
// for sleeping voices, bounded modulation slots) must keep these figures.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/synth_state.h"
#include "support/output_hash.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using namespace testmods;

// A module whose asleep step does nothing, with a gliding knob, a square-law knob, an input without
// a knob of its own and a gain: what a sleeping voice's evaluation could leave out.
class GlideDSP : public qc4::ModuleBase {
public:
    explicit GlideDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        const float l = level.Read(), t = tone.Read(), m = manual.Read();
        const float* x = in.GetSamples();
        float* y = out.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) y[i] = x[i] * l + t - m;
    }
    qc4::InputVar level{this, 0.0f};
    qc4::InputVar tone{this, 0.0f};
    qc4::InputVar manual{this, 0.0f};
    qc4::InputBuffer in;
    qc4::OutputBuffer out;
};

class GlideModule : public ModuleWrapper<GlideDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareLinearCVInput(&dsp_.level, "inLevel", 0.0f, 1.0f);
        DeclareQuadraticCVInput(&dsp_.tone, "inTone", -1.0f, 1.0f);
        DeclareManualCVInput(&dsp_.manual, "inManual");
        DeclareAudioInput(&dsp_.in, "inAudio");
        DeclareAudioOutput(&dsp_.out, "outAudio");
    }
};

struct EvaluationHash : StateFixture {
    static constexpr size_t kVoices = 4;
    SourceModule* src = nullptr;
    SourceModule* lfo = nullptr;
    PassModule* pass1 = nullptr;
    PassModule* pass2 = nullptr;
    PassModule* pass3 = nullptr;
    VoiceModule* voice = nullptr;
    SinkModule* sink = nullptr;
    SinkModule* mono = nullptr;
    SinkModule* probe = nullptr;   // evaluated before pass4 until a wire makes it pull pass4
    PassModule* pass4 = nullptr;
    GlideModule* glide = nullptr;
    HostOutModule* host = nullptr;
    MidiSourceModule* midi = nullptr;
    float left[256] = {}, right[256] = {};
    testsupport::OutputHash hash;

    void Build() {
        state->SetKeepOneVoiceAwake(true);
        state->SetCpuTimeSaverEnabled(true, kVoices);
        for (CpuTimeSaverVoice& r : state->CpuTimeSaverVoices()) r.silenceTimeSetting = 0.05f;
        src = Add<SourceModule>(kVoices);
        lfo = Add<SourceModule>(kVoices);
        pass1 = Add<PassModule>(kVoices);
        pass2 = Add<PassModule>(kVoices);
        pass3 = Add<PassModule>(kVoices);
        voice = Add<VoiceModule>(kVoices);
        sink = Add<SinkModule>(kVoices);
        mono = Add<SinkModule>(1);
        host = Add<HostOutModule>(1);
        midi = Add<MidiSourceModule>(kVoices);
        probe = Add<SinkModule>(kVoices);
        pass4 = Add<PassModule>(kVoices);
        glide = Add<GlideModule>(kVoices);

        state->Connect(src, "outCV", pass1, "inLevel");
        state->Connect(lfo, "outCV", pass1, "inLevel", 1);
        state->Connect(lfo, "outAudio", pass1, "inLevel", 3);
        pass1->SetInputModAttenuverter("inLevel", 0, 2.5f);
        pass1->SetInputModAttenuverter("inLevel", 2, -1.5f);
        state->Connect(src, "outAudio", pass1, "inAudio");
        state->Connect(pass1, "outAudio", pass2, "inAudio");
        state->Connect(pass1, "outLevel", pass2, "inLevel", 2);
        state->Connect(voice, "outGate", pass2, "inLevel", 4);
        pass2->SetInputModAttenuverter("inLevel", 3, 0.5f);
        state->Connect(pass3, "outAudio", pass3, "inAudio");   // reads its own previous block
        state->Connect(pass2, "outLevel", pass3, "inLevel");
        state->Connect(pass2, "outAudio", sink, "inAudio");
        sink->SetInputValue("inAudio", 3.0f);
        state->Connect(src, "outCV", sink, "inHybrid");
        state->Connect(voice, "outAudio", sink, "inCV");
        state->Connect(lfo, "outCV", sink, "inCV", 2);
        state->Connect(midi, "outMidi", sink, "inMidi");
        state->Connect(src, "outAudio", pass4, "inAudio");
        state->Connect(voice, "outAudio", glide, "inAudio");
        state->Connect(lfo, "outCV", glide, "inTone", 1);
        state->Connect(voice, "outGate", glide, "inManual", 3);
        {
            testsupport::StderrCapture quiet;   // a one-voice consumer of four-voice producers
            state->Connect(src, "outCV", mono, "inAudio");
            state->Connect(pass3, "outAudio", host, "inAudio");
        }
        lfo->SetInputValue("inValue", 0.25f);
        for (size_t v = 0; v < kVoices; ++v) Voice<VoiceModule>(voice, v)->dsp().level = 0.0f;
    }

    // The script: edits made between blocks, as a user, the scripts and the voice allocator would.
    void Edit(int b) {
        src->SetInputValue("inValue", float((b * 37) % 101) / 50.0f - 1.0f);
        if (b % 150 == 0) pass2->SetInputValue("inLevel", (b / 150) % 2 ? 0.2f : 0.9f);
        if (b % 400 == 100) pass1->SetInputModAttenuverter("inLevel", 0, (b % 800) ? -3.0f : 4.0f);
        if (b % 500 == 250) lfo->SetInputValue("inValue", float(b % 7) * 0.125f);
        if (b == 300) state->Disconnect(pass1, "outAudio", pass2, "inAudio");
        if (b == 420) state->Connect(pass1, "outAudio", pass2, "inAudio");
        if (b == 520) sink->SetInputValue("inAudio", 5.0f);
        if (b == 640) state->Disconnect(lfo, "outAudio", pass1, "inLevel", 3);
        if (b == 700) state->Connect(src, "outAudio", pass2, "inLevel", 1);
        if (b == 760) src->SetInputValue("inOnOff", 10.0f);
        if (b == 900) state->Disconnect(src, "outCV", pass1, "inLevel");
        if (b == 1000) pass1->dsp().Reset();
        if (b == 1200) state->Connect(pass4, "outAudio", probe, "inAudio");
        if (b == 1500) state->SetKeepOneVoiceAwake(false);
        if (b == 1800) state->Disconnect(pass4, "outAudio", probe, "inAudio");
        if (b == 2000) state->Connect(lfo, "outAudio", probe, "inCV", 4);
        // Knobs, amounts and gains of the sleeping-capable module move while voices sleep.
        if (b == 1300 || b == 2100 || b == 3300) glide->SetInputValue("inLevel", float(b % 7) / 7.0f);
        if (b == 1350) glide->SetInputValue("inTone", -0.5f);
        if (b == 1700) glide->SetInputModAttenuverter("inTone", 0, -2.0f);
        if (b == 2300) glide->GetVoice(2)->FindCVInput("inManual")->SetModulationAmount(2, 3.0f);
        if (b == 2900) glide->SetInputValue("inAudio", 2.0f);
        if (b == 3100) glide->SetInputModAttenuverter("inManual", 2, 0.5f);
        if (b == 2600) state->SetKeepOneVoiceAwake(true);
        // Voices sound, fall quiet, sleep, are woken, asked to sleep.
        for (size_t v = 0; v < kVoices; ++v) {
            VoiceModule* vm = Voice<VoiceModule>(voice, v);
            const int phase = (b + int(v) * 170) % 900;
            vm->dsp().level = phase < 200 ? float(phase) * 0.001f : 0.0f;
            vm->dsp().gateLevel = phase < 120 ? 2.0f : 0.0f;
            if (phase == 0) state->CpuTimeSaverVoices()[v].Wake();
            vm->requestSleep = phase == 150 && v == 2;
        }
    }

    void Record() {
        for (size_t v = 0; v < kVoices; ++v) {
            for (PassModule* p : {pass1, pass2, pass3}) {
                PassDSP& d = Voice<PassModule>(p, v)->dsp();
                hash.Add(d.out.Last()->samples, 22);
                hash.Add(d.lastLevel);
                hash.Add(d.cvOut.Get());
                hash.AddWord(uint64_t(d.counts.process) << 32 | uint32_t(d.counts.asleep) << 8 | d.counts.wake);
            }
            SinkDSP& s = Voice<SinkModule>(sink, v)->dsp();
            hash.Add(s.block, 22);
            hash.Add(s.cvSeen);
            hash.Add(Voice<SinkModule>(probe, v)->dsp().block, 22);
            hash.Add(Voice<SinkModule>(probe, v)->dsp().cvSeen);
            hash.AddWord(uint64_t(s.processed));
            GlideDSP& g = Voice<GlideModule>(glide, v)->dsp();
            hash.Add(g.out.Last()->samples, 22);
            hash.Add(g.level.lastValue);
            hash.Add(g.tone.lastValue);
            hash.Add(g.manual.lastValue);
            SourceDSP& o = Voice<SourceModule>(src, v)->dsp();
            hash.Add(o.switchSeen);
            VoiceModule* vm = Voice<VoiceModule>(voice, v);
            hash.AddWord(uint64_t(vm->dsp().processed) << 32 | uint32_t(vm->asleep) << 8 | uint32_t(vm->wakes));
            const CpuTimeSaverVoice& r = state->CpuTimeSaverVoices()[v];
            hash.AddWord(uint64_t(r.awake) | uint64_t(r.active) << 1 | uint64_t(r.wasAwake) << 2);
        }
        hash.Add(mono->dsp().block, 22);
        hash.Add(left, 22);
        hash.Add(right, 22);
    }

    uint64_t Run(int blocks) {
        Build();
        float* outs[2] = {left, right};
        state->SetRunning(true);
        for (int b = 0; b < blocks; ++b) {
            Edit(b);
            state->TryProcessOperations();
            if (state->SetIOBuffers(nullptr, 0, outs, 2)) state->ProcessBlock();
            Record();
        }
        state->SetRunning(false);
        return hash.Value();
    }
};

TEST_F(EvaluationHash, EditedPatchProducesTheRecordedOutput) {
    // Listing every voice again puts back only the voices touched since the last listing: each
    // listing is checked against one from scratch.
    state->SetCheckListing(true);
    EXPECT_EQ(Run(4000), 9006229337463174730ull);
    EXPECT_EQ(state->ListingMismatches(), 0u);
    // Left-out voices did leave the visited list (and came back: the voices woke and slept).
    EXPECT_GT(state->LeftOutVoicesUnlisted(), 100u);
    // The script reaches what it is meant to cover: voices slept, woke, and slept on request.
    for (size_t v = 0; v < kVoices; ++v) {
        VoiceModule* vm = Voice<VoiceModule>(voice, v);
        EXPECT_GT(vm->asleep, 100) << v;
        EXPECT_GT(vm->wakes, 2) << v;
        EXPECT_GT(Voice<PassModule>(pass2, v)->dsp().counts.asleep, 100) << v;
    }
}

// The same evaluation with every left-out voice still visited each block: the list the block
// visits may only leave out what the voice's own check would leave out.
TEST_F(EvaluationHash, VisitingEveryVoiceGivesTheSameFigures) {
    state->SetUnlistLeftOutVoices(false);
    EXPECT_EQ(Run(4000), 9006229337463174730ull);
    EXPECT_EQ(state->LeftOutVoicesUnlisted(), 0u);
}

// The block's visit fetches voices ahead from a copy of the visited list: through the script's
// wiring edits, wakes, sleeps and unlistings, the copy must follow the list block after block
// (a stale copy changes no figure, but fetches the wrong voices).
TEST_F(EvaluationHash, FetchAheadCopyFollowsTheVisitedListThroughTheScript) {
    Build();
    float* outs[2] = {left, right};
    state->SetRunning(true);
    int mismatches = 0, firstMismatch = -1;
    for (int b = 0; b < 4000; ++b) {
        Edit(b);
        state->TryProcessOperations();
        if (state->SetIOBuffers(nullptr, 0, outs, 2)) state->ProcessBlock();
        if (!state->AheadCopyFollowsVisitedList() && mismatches++ == 0) firstMismatch = b;
    }
    state->SetRunning(false);
    EXPECT_EQ(mismatches, 0) << "first after block " << firstMismatch;
    EXPECT_GT(state->LeftOutVoicesUnlisted(), 100u);
}

// Voices that fall asleep one by one leave the list in blocks where nothing else changes it (no
// wire, wake or knob lists every voice again): each unlisting alone must mark the copy, or the
// visit goes on fetching the voices that left.
TEST(FetchAhead, CopyFollowsVoicesUnlistedInOtherwiseQuietBlocks) {
    // Side by side the voices leave from their module's group; one by one, each on its own.
    for (const bool sideBySide : {true, false}) {
        SCOPED_TRACE(sideBySide ? "side by side" : "one by one");
        PatchRig rig;
        rig.state->SetVoicesSideBySide(sideBySide);
        rig.state->SetKeepOneVoiceAwake(true);
        rig.state->SetCpuTimeSaverEnabled(true, 4);
        const float silence[4] = {0.05f, 0.05f, 0.09f, 0.13f};
        for (CpuTimeSaverVoice& r : rig.state->CpuTimeSaverVoices()) r.silenceTimeSetting = silence[r.index % 4];
        VoiceModule* voice = rig.Add<VoiceModule>(4);
        GlideModule* glide = rig.Add<GlideModule>(4);
        SinkModule* sink = rig.Add<SinkModule>(4);
        rig.state->Connect(voice, "outAudio", glide, "inAudio");
        rig.state->Connect(glide, "outAudio", sink, "inAudio");
        rig.state->SetUnlistLeftOutVoices(true);
        rig.state->SetRunning(true);
        uint64_t unlistedBefore = 0;
        int blocksThatUnlisted = 0, mismatches = 0, firstMismatch = -1;
        for (int b = 0; b < 1200; ++b) {
            // Every voice plays for a moment, then each falls asleep when its own silence has lasted.
            for (size_t v = 0; v < 4; ++v) {
                Voice<VoiceModule>(voice, v)->dsp().gateLevel = b >= 10 && b < 30 ? 2.0f : 0.0f;
                if (b == 10) rig.state->CpuTimeSaverVoices()[v].Wake();
            }
            rig.state->TryProcessOperations();
            rig.state->ProcessBlock();
            const uint64_t unlisted = rig.state->LeftOutVoicesUnlisted();
            if (unlisted != unlistedBefore && b > 30) ++blocksThatUnlisted;
            unlistedBefore = unlisted;
            if (!rig.state->AheadCopyFollowsVisitedList() && mismatches++ == 0) firstMismatch = b;
        }
        EXPECT_EQ(mismatches, 0) << "first after block " << firstMismatch;
        // After playing, the voices left in blocks of their own, not all at once.
        EXPECT_GE(blocksThatUnlisted, 2);
    }
}

// Each event the engine is told between blocks (any thread) brings the voices out of the list
// back for the next block, which visits them, finds them still quiet and takes them out again;
// blocks with no event leave the list as it stands.
TEST(VoiceScheduleEvents, AnEventToldBetweenBlocksBringsTheVoicesOutOfTheListBack) {
    for (const VoiceScheduleEvent event : {VoiceScheduleEvent::kEditsCarriedOut, VoiceScheduleEvent::kStatesReset,
                                           VoiceScheduleEvent::kSampleRateChanged}) {
        SCOPED_TRACE(int(event));
        ASSERT_FALSE(IsAudioSideEvent(event));
        PatchRig rig;
        rig.state->SetKeepOneVoiceAwake(true);
        rig.state->SetCpuTimeSaverEnabled(true, 4);
        for (CpuTimeSaverVoice& r : rig.state->CpuTimeSaverVoices()) r.silenceTimeSetting = 0.05f;
        VoiceModule* voice = rig.Add<VoiceModule>(4);
        GlideModule* glide = rig.Add<GlideModule>(4);
        SinkModule* sink = rig.Add<SinkModule>(4);
        rig.state->Connect(voice, "outAudio", glide, "inAudio");
        rig.state->Connect(glide, "outAudio", sink, "inAudio");
        rig.state->SetUnlistLeftOutVoices(true);
        rig.state->SetRunning(true);
        for (int b = 0; b < 400; ++b) {
            for (size_t v = 0; v < 4; ++v) {
                Voice<VoiceModule>(voice, v)->dsp().gateLevel = b >= 10 && b < 30 ? 2.0f : 0.0f;
                if (b == 10) rig.state->CpuTimeSaverVoices()[v].Wake();
            }
            rig.Blocks(1);
        }
        const uint64_t settled = rig.state->LeftOutVoicesUnlisted();
        ASSERT_GT(settled, 0u);
        rig.Blocks(5);
        ASSERT_EQ(rig.state->LeftOutVoicesUnlisted(), settled);
        rig.state->Unsettle(event);
        rig.Blocks(1);
        EXPECT_GT(rig.state->LeftOutVoicesUnlisted(), settled);
        const uint64_t again = rig.state->LeftOutVoicesUnlisted();
        rig.Blocks(5);
        EXPECT_EQ(rig.state->LeftOutVoicesUnlisted(), again);
    }
}

// A knob that moves every block on a one-voice module brings the voices out of the list back
// only when a wire reads that module: with nothing reading it, no voice out of the list can
// follow it, and they stay out.
TEST(VoiceScheduleEvents, AKnobThatNoWireFollowsLeavesTheVoicesOutOfTheList) {
    for (const bool wired : {false, true}) {
        SCOPED_TRACE(wired ? "wired" : "wired to nothing");
        PatchRig rig;
        rig.state->SetKeepOneVoiceAwake(true);
        rig.state->SetCpuTimeSaverEnabled(true, 4);
        for (CpuTimeSaverVoice& r : rig.state->CpuTimeSaverVoices()) r.silenceTimeSetting = 0.05f;
        VoiceModule* voice = rig.Add<VoiceModule>(4);
        GlideModule* glide = rig.Add<GlideModule>(4);
        SinkModule* sink = rig.Add<SinkModule>(4);
        SourceModule* macro = rig.Add<SourceModule>(1);
        SinkModule* reader = rig.Add<SinkModule>(1);
        rig.state->Connect(voice, "outAudio", glide, "inAudio");
        rig.state->Connect(glide, "outAudio", sink, "inAudio");
        if (wired) rig.state->Connect(macro, "outCV", reader, "inCV");
        rig.state->SetRunning(true);
        rig.Blocks(400);
        const uint64_t settled = rig.state->LeftOutVoicesUnlisted();
        ASSERT_GT(settled, 0u);
        for (int b = 0; b < 20; ++b) {
            macro->SetInputValue("inValue", float(b % 5) * 0.2f);
            rig.Blocks(1);
        }
        // Brought back, the quiet voices leave the list again in the same block.
        if (wired)
            EXPECT_GE(rig.state->LeftOutVoicesUnlisted(), settled + 20);
        else
            EXPECT_EQ(rig.state->LeftOutVoicesUnlisted(), settled);
    }
}

// A sleeping voice whose only steps would be its own amount ramps, standing still, leaves the
// list too; voice 0's shared step compares those amounts for it. An amount set on that voice
// alone while it sleeps, then a wire into the slot, must give what they give when every voice is
// visited: the same values, and the ramps moving and coming to rest in the same blocks.
TEST(LeftOutOwnAmounts, AnAmountSetOnASleepingVoiceRampsAsWhenItIsVisited) {
    struct Figures {
        uint64_t hash;
        uint64_t unlisted;
    };
    const auto run = [](bool unlist) {
        PatchRig rig;
        rig.state->SetKeepOneVoiceAwake(true);
        rig.state->SetCpuTimeSaverEnabled(true, 4);
        for (CpuTimeSaverVoice& r : rig.state->CpuTimeSaverVoices()) r.silenceTimeSetting = 0.05f;
        VoiceModule* voice = rig.Add<VoiceModule>(4);
        SourceModule* lfo = rig.Add<SourceModule>(4);
        GlideModule* glide = rig.Add<GlideModule>(4);
        SinkModule* sink = rig.Add<SinkModule>(4);
        rig.state->Connect(voice, "outAudio", glide, "inAudio");
        rig.state->Connect(glide, "outAudio", sink, "inAudio");
        lfo->SetInputValue("inValue", 0.75f);
        rig.state->SetUnlistLeftOutVoices(unlist);
        rig.state->SetRunning(true);
        testsupport::OutputHash hash;
        for (int b = 0; b < 900; ++b) {
            // Voice 2's own amounts, while it sleeps (the kept voice is voice 0).
            if (b == 400) glide->GetVoice(2)->FindCVInput("inManual")->SetModulationAmount(1, 3.0f);
            if (b == 401) rig.state->Connect(lfo, "outCV", glide, "inManual", 2);
            if (b == 600) glide->GetVoice(3)->FindCVInput("inManual")->SetModulationAmount(2, -2.0f);
            rig.state->TryProcessOperations();
            rig.state->ProcessBlock();
            for (size_t v = 0; v < 4; ++v) {
                Module* g = glide->GetVoice(v);
                hash.Add(static_cast<GlideModule*>(g)->dsp().manual.value);
                hash.AddWord(uint64_t(g->FindCVInput("inManual")->AmountRampsStandStill()) << 1 |
                             uint64_t(rig.state->CpuTimeSaverVoices()[v].awake));
            }
        }
        return Figures{hash.Value(), rig.state->LeftOutVoicesUnlisted()};
    };
    const Figures listed = run(false), unlisted = run(true);
    EXPECT_EQ(unlisted.hash, listed.hash);
    EXPECT_GT(unlisted.unlisted, 0u);
    EXPECT_EQ(listed.unlisted, 0u);
}

// Voice 0's step compares the left-out voices' own amounts again only after a notice on their
// words (or its own). Whichever way a
// sleeping voice's own amount is written, with nothing else relisting it (no wire, no knob of
// voice 0), its ramps must move and come to rest in the same blocks as when every voice is
// visited; a write the watch missed would leave them where they were.
TEST(LeftOutOwnAmounts, EveryWayOfWritingASleepingVoicesAmountIsSeen) {
    enum class Writer {
        kSetter,      // the descriptor's setter, which raises the notice
        kEditorWord,  // an editor's word, taken when the write comes
        kKeptWord,    // an editor's word taken long before, kept while the voices went to sleep
    };
    struct Case {
        const char* name;
        Writer writer;
    };
    const Case cases[] = {
        {"setter", Writer::kSetter},
        {"editor word", Writer::kEditorWord},
        {"kept word", Writer::kKeptWord},
    };
    struct Figures {
        uint64_t hash;
        uint64_t unlisted;
        uint64_t unlistedBeforeWrite;
    };
    for (const Case& c : cases) {
        const auto run = [&c](bool unlist) {
            PatchRig rig;
            rig.state->SetKeepOneVoiceAwake(true);
            rig.state->SetCpuTimeSaverEnabled(true, 4);
            for (CpuTimeSaverVoice& r : rig.state->CpuTimeSaverVoices()) r.silenceTimeSetting = 0.05f;
            VoiceModule* voice = rig.Add<VoiceModule>(4);
            GlideModule* glide = rig.Add<GlideModule>(4);
            SinkModule* sink = rig.Add<SinkModule>(4);
            rig.state->Connect(voice, "outAudio", glide, "inAudio");
            rig.state->Connect(glide, "outAudio", sink, "inAudio");
            ModuleWord early[4];
            if (c.writer == Writer::kKeptWord)
                for (size_t v = 2; v < 4; ++v) early[v] = glide->GetVoice(v)->EditCVInputModAmount("inManual", v - 1);
            const auto write = [&](size_t v, size_t slot, float value) {
                Module* g = glide->GetVoice(v);
                switch (c.writer) {
                    case Writer::kSetter: g->FindCVInput("inManual")->SetModulationAmount(slot, value); break;
                    case Writer::kEditorWord: g->EditCVInputModAmount("inManual", slot).Store(value); break;
                    case Writer::kKeptWord: early[v].Store(value); break;
                }
            };
            rig.state->SetUnlistLeftOutVoices(unlist);
            rig.state->SetRunning(true);
            testsupport::OutputHash hash;
            uint64_t unlistedBeforeWrite = 0;
            for (int b = 0; b < 900; ++b) {
                // Voices 2 and 3 sleep (the kept voice is voice 0).
                if (b == 400) {
                    unlistedBeforeWrite = rig.state->LeftOutVoicesUnlisted();
                    write(2, 1, 3.0f);
                }
                if (b == 650) write(3, 2, -2.0f);
                rig.state->TryProcessOperations();
                rig.state->ProcessBlock();
                for (size_t v = 0; v < 4; ++v) {
                    Module* g = glide->GetVoice(v);
                    hash.AddWord(uint64_t(g->FindCVInput("inManual")->AmountRampsStandStill()) << 1 |
                                 uint64_t(rig.state->CpuTimeSaverVoices()[v].awake));
                }
            }
            return Figures{hash.Value(), rig.state->LeftOutVoicesUnlisted(), unlistedBeforeWrite};
        };
        const Figures listed = run(false), unlisted = run(true);
        EXPECT_EQ(unlisted.hash, listed.hash) << c.name;
        // The voices written to had left the list before the first write.
        EXPECT_GT(unlisted.unlistedBeforeWrite, 0u) << c.name;
        EXPECT_EQ(listed.unlisted, 0u) << c.name;
    }
}

}  // namespace
