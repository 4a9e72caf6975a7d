#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/module.h"
#include "core/synth_state.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using namespace testmods;

using InputTest = StateFixture;

// A ramp whose target lies within about a float spacing of where it stands takes steps too small
// to move it: the sum rounds back to the value it holds, block after block. It counts as standing
// then (another update would leave every bit of it as it is), while it keeps the value it holds,
// so that what it hands on is what it always did. A ramp that does move never counts as standing
// before it is done.
TEST(RampStands, OnlyWhenAnotherUpdateWouldLeaveItAsItIs) {
    struct Case {
        const char* name;
        float from;
        float to;
        bool holdsFrom;   // the steps never move it: it holds its starting value
    };
    const float half = 0.5f, two = 2.0f;
    const std::vector<Case> cases = {
        {"one spacing up", half, std::nextafter(half, 1.0f), true},
        {"two spacings up", half, std::nextafter(std::nextafter(half, 1.0f), 1.0f), true},
        {"one spacing down, below a power of two", 1.0f, std::nextafter(1.0f, 0.0f), true},
        {"negative, one spacing away from zero", -3.75f, std::nextafter(-3.75f, -4.0f), true},
        {"across a power of two", std::nextafter(two, 0.0f), std::nextafter(two, 4.0f), true},
        {"a hundred-thousandth apart, which it walks", 1000.0f, 1000.01f, false},
        {"a whole ramp up", 0.0f, 1.0f, false},
        {"a whole ramp down", 3.0f, -2.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ramp r;
        EXPECT_FALSE(r.Stands());   // a reset ramp jumps at its next update
        r.Update(c.from);
        ASSERT_TRUE(r.Stands());
        r.Update(c.to);
        int updates = 0;
        bool stood = false;
        for (; updates < 400; ++updates) {
            const bool stands = r.Stands();
            const Ramp before = r;
            r.Update(c.to);
            if (stands) {
                stood = true;
                EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0) << "a standing ramp moved at update " << updates;
            } else {
                EXPECT_FALSE(stood) << "standing, then moving again at update " << updates;
            }
        }
        EXPECT_TRUE(stood);
        if (c.holdsFrom) {
            EXPECT_EQ(r.current, c.from);
            EXPECT_NE(r.current, r.target);
        } else {
            EXPECT_EQ(r.current, c.to);
        }
    }
}

TEST_F(InputTest, RangeKnobRampsInTwoHundredBlocksAndTurnsAround) {
    PassModule* m = Add<PassModule>();
    m->SetInputValue("inLevel", 0.0f);
    state->ProcessBlock();
    EXPECT_EQ(m->dsp().lastLevel, 0.0f);   // first block jumps

    m->SetInputValue("inLevel", 1.0f);
    int block = 0;
    while (m->dsp().lastLevel < 1.0f && block < 1000) {
        state->ProcessBlock();
        ++block;
        if (block == 1) {
            EXPECT_FLOAT_EQ(m->dsp().lastLevel, 0.005f);
        }
        if (block == 200) {
            EXPECT_LT(m->dsp().lastLevel, 1.0f);
        }
    }
    EXPECT_EQ(block, 201);
    EXPECT_EQ(m->dsp().lastLevel, 1.0f);

    // Turn around half way: the new step is measured from where the ramp stands.
    m->SetInputValue("inLevel", 0.0f);
    for (int i = 0; i < 100; ++i) state->ProcessBlock();
    const float halfway = m->dsp().lastLevel;
    EXPECT_GT(halfway, 0.49f);
    EXPECT_LT(halfway, 0.5f + 1e-6f);
    m->SetInputValue("inLevel", 1.0f);
    state->ProcessBlock();
    EXPECT_FLOAT_EQ(m->dsp().lastLevel, halfway + (1.0f - halfway) * 0.005f);
}

TEST_F(InputTest, SwitchesJumpAndResetMakesKnobsJump) {
    SourceModule* s = Add<SourceModule>();
    PassModule* p = Add<PassModule>();
    state->ProcessBlock();
    s->SetInputValue("inOnOff", 10.0f);
    state->ProcessBlock();
    EXPECT_EQ(s->dsp().switchSeen, 10.0f);

    p->SetInputValue("inLevel", 0.0f);
    state->ProcessBlock();
    EXPECT_GT(p->dsp().lastLevel, 0.9f);   // smoothed
    p->dsp().Reset();
    state->ProcessBlock();
    EXPECT_EQ(p->dsp().lastLevel, 0.0f);   // reset: jumps
}

TEST_F(InputTest, ModulationAddsSourceTimesAmountFromTheFirstBlock) {
    SourceModule* src = Add<SourceModule>();
    PassModule* p = Add<PassModule>();
    p->SetInputValue("inLevel", 0.25f);
    src->SetInputValue("inValue", 2.0f);
    p->SetInputModAttenuverter("inLevel", 0, 5.0f);
    state->Connect(src, "outCV", p, "inLevel", 1);
    state->ProcessBlock();
    EXPECT_FLOAT_EQ(p->dsp().lastLevel, 2.25f);
    // All four slots, summed pairwise.
    p->SetInputModAttenuverter("inLevel", 2, -5.0f);
    state->Connect(src, "outAudio", p, "inLevel", 3);
    for (int i = 0; i < 300; ++i) state->ProcessBlock();   // the new amount ramps in
    EXPECT_FLOAT_EQ(p->dsp().lastLevel, 0.25f);
}

// Fills the producer's output with a constant and returns the consumer's view of one block.
TEST_F(InputTest, WiringWhileRunningFadesInThenReadsDirectly) {
    SourceModule* src = Add<SourceModule>();
    SinkModule* sink = Add<SinkModule>();
    src->SetInputValue("inValue", 1.0f);
    state->ProcessBlock();   // gains settle at unity
    state->SetRunning(true);
    state->Connect(src, "outAudio", sink, "inAudio");
    EXPECT_TRUE(state->IsConnected(sink, "inAudio"));
    state->ProcessBlock();
    EXPECT_EQ(sink->dsp().block[0], 0.0f);   // not carried out yet
    state->TryProcessOperations();
    state->ProcessBlock();
    for (size_t i = 0; i < 22; ++i) EXPECT_FLOAT_EQ(sink->dsp().block[i], float(i) / 22.0f) << i;
    state->ProcessBlock();
    EXPECT_EQ(sink->dsp().in.GetSamples(), src->dsp().audio.samples);
    EXPECT_EQ(sink->dsp().block[0], 1.0f);

    state->Disconnect(src, "outAudio", sink, "inAudio");
    state->TryProcessOperations();
    state->ProcessBlock();
    for (size_t i = 0; i < 22; ++i) EXPECT_FLOAT_EQ(sink->dsp().block[i], 1.0f - float(i) / 22.0f) << i;
    state->ProcessBlock();
    EXPECT_FALSE(sink->dsp().in.IsConnected());
    EXPECT_EQ(sink->dsp().block[0], 0.0f);
    state->SetRunning(false);
}

TEST_F(InputTest, AudioGainScalesAndAFreshInputFadesInOverItsFirstBlock) {
    SourceModule* src = Add<SourceModule>();
    SinkModule* sink = Add<SinkModule>();
    src->SetInputValue("inValue", 1.0f);
    state->Connect(src, "outAudio", sink, "inAudio");
    state->ProcessBlock();
    EXPECT_EQ(sink->dsp().block[0], 0.0f);
    EXPECT_FLOAT_EQ(sink->dsp().block[11], 0.5f);
    sink->SetInputValue("inAudio", 2.5f);   // gain factor 0.5, ramped
    for (int i = 0; i < 300; ++i) state->ProcessBlock();
    EXPECT_FLOAT_EQ(sink->dsp().block[5], 0.5f);
}

TEST_F(InputTest, SelfFeedbackReadsThePreviousBlock) {
    PassModule* p = Add<PassModule>();
    SourceModule* src = Add<SourceModule>();
    state->Connect(p, "outAudio", p, "inAudio");
    // Seed the loop with a value the module will see one block later.
    p->dsp().out.BeginWrite(22)[0] = 0.75f;
    state->ProcessBlock();
    EXPECT_FLOAT_EQ(p->dsp().seen[0], 0.0f);   // gain fades in from 0 over the first block
    p->dsp().out.samples[3] = 0.5f;
    state->ProcessBlock();
    EXPECT_FLOAT_EQ(p->dsp().seen[3], 0.5f);
    (void)src;
}

TEST_F(InputTest, CVOutputIntoAudioInputs) {
    SourceModule* src = Add<SourceModule>();
    SinkModule* sink = Add<SinkModule>();
    state->Connect(src, "outCV", sink, "inAudio");
    state->Connect(src, "outCV", sink, "inHybrid");
    src->SetInputValue("inValue", 0.0f);
    for (int i = 0; i < 3; ++i) state->ProcessBlock();
    // A zero value is a block known to be silent.
    const qc4::OutputBuffer* b = sink->dsp().in.currentSource;
    EXPECT_GE(b->knownZeroFrames, 22u);
    src->SetInputValue("inValue", 3.0f);
    for (int i = 0; i < 3; ++i) state->ProcessBlock();
    // The consumer sees the value of the producer's previous evaluation in this block.
    for (size_t i = 0; i < 22; ++i) EXPECT_EQ(sink->dsp().block[i], 3.0f);
    EXPECT_TRUE(sink->dsp().hybridIn.ReadsSingleValue());
    EXPECT_EQ(sink->dsp().hybridIn.GetSamples()[0], 3.0f);
    EXPECT_FALSE(sink->dsp().hybridIn.IsConnected());
}

TEST_F(InputTest, ScratchPoolIsNeverOverrun) {
    for (size_t i = 0; i < SynthState::kScratchBuffers; ++i) ASSERT_NE(state->TakeScratchBuffer(), nullptr);
    testsupport::StderrCapture capture;
    EXPECT_EQ(state->TakeScratchBuffer(), nullptr);
    EXPECT_EQ(capture.Text(), "") << "said by the message side, never where the buffers are taken";
    std::string said;
    state->Diagnostics().DrainOnMessageThread([&](const char* text) { said += text; });
    EXPECT_EQ(said, "Assert failed src/core/synth_state:559\n");
    state->ResetScratchBuffers();
    EXPECT_NE(state->TakeScratchBuffer(), nullptr);
}

TEST_F(InputTest, OtherVoicesFollowVoiceZerosKnobAgainAfterUnplugging) {
    SourceModule* src = Add<SourceModule>(2);
    PassModule* p = Add<PassModule>(2);
    p->SetInputValue("inLevel", 0.5f);
    Voice<SourceModule>(src, 1)->SetInputValue("inValue", 0.9f);   // manual inputs are per voice
    state->Connect(src, "outCV", p, "inLevel");
    for (int i = 0; i < 3; ++i) state->ProcessBlock();
    EXPECT_FLOAT_EQ(Voice<PassModule>(p, 1)->dsp().lastLevel, 0.9f);
    state->Disconnect(src, "outCV", p, "inLevel");
    p->SetInputValue("inLevel", 0.2f);
    for (int i = 0; i < 300; ++i) state->ProcessBlock();
    EXPECT_FLOAT_EQ(Voice<PassModule>(p, 1)->dsp().lastLevel, 0.2f);
    EXPECT_FLOAT_EQ(p->dsp().lastLevel, 0.2f);
}

}  // namespace
