// Glide, slew limiter, sample and hold and quantizer: their laws and figures, their block-rate
// shortcuts, old patches, and the initial pitch a woken glide takes from the keyboard.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/cvutil/portamento.h"
#include "modules/cvutil/quantizer.h"
#include "modules/cvutil/sample_and_hold.h"
#include "modules/cvutil/slew_limiter.h"
#include "platform/kiv_random.h"
#include "quillcore4/cvutil/qc4_portamento.h"
#include "quillcore4/cvutil/qc4_quantizer.h"
#include "quillcore4/cvutil/qc4_sample_and_hold.h"
#include "quillcore4/cvutil/qc4_slew_limiter.h"
#include "support/test_support.h"

namespace {

using Quorvelander::Module;

// --- Glide -----------------------------------------------------------------------------------------

TEST(Glide, FiguresAtRateMinusFour) {
    // The rate is left at its default, which gives a glide time of 2^-4 s = 62.5 ms. The glide
    // steps once per Process call, so its figures depend on the block length as well as the sample
    // rate.
    qc4::Portamento g(44100.0f);
    g.inPitch.value = 0.0f;
    g.Process(22);                         // first block: starts at the input
    g.inConstProp.value = 5.0f;            // constant rate only
    g.inPitch.value = 1.0f;
    g.Process(22);
    // B is the glide time in blocks: 0.0625 s * 44100 / 22 = 125.284.
    EXPECT_FLOAT_EQ(g.Blocks(), 125.28409f);
    // K is the exponential law's factor per block. K^B = 0.01, so a step is 99 % done after B
    // blocks.
    EXPECT_FLOAT_EQ(g.K(), 0.96390955f);
    // One block after a 1 V step the constant-rate law has moved by 1/B = 1/125.284 V.
    EXPECT_FLOAT_EQ(g.outPitch.Get(), 0.0079818594f);
}

// Each blend starts settled at 0 V and then follows a 1 V step for 200 blocks, well past B =
// 125.28, so that the approach and the behaviour after the glide time both show.
TEST(Glide, BlendEndsReachTheStepAsTheirLawsSay) {
    struct Case {
        float blend;
        const char* law;
    } const cases[] = {{5.0f, "constant rate"}, {-5.0f, "exponential"}, {0.0f, "mean"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.law);
        qc4::Portamento g(44100.0f);
        g.inConstProp.value = c.blend;
        // This block makes the glide adopt its input as the starting output. Without it the 1 V
        // below would be the starting value and there would be no step to follow.
        g.Process(22);
        g.inPitch.value = 1.0f;
        std::vector<float> out;
        for (int b = 0; b < 200; ++b) {
            g.Process(22);
            out.push_back(g.outPitch.Get());
        }
        if (c.blend > 0.0f) {
            // Straight steps of 1/B, the step reached in block 126 and held.
            for (size_t b = 0; b < 125; ++b) EXPECT_NEAR(out[b], float(b + 1) * 0.0079818594f, 2e-5f) << b;
            // After 125 steps the output is 125/125.284 = 0.9977. The next full step would pass
            // the target, so the output lands exactly on 1, which is why the next two checks ask
            // for equality.
            EXPECT_LT(out[124], 1.0f);
            EXPECT_EQ(out[125], 1.0f);
            EXPECT_EQ(out.back(), 1.0f);
        } else if (c.blend < 0.0f) {
            // The rest after n blocks is K^n: 0.01010 after 125 blocks and 0.00974 after 126, so
            // the 99 % mark falls between these two entries.
            EXPECT_LT(out[124], 0.99f);
            EXPECT_GE(out[125], 0.99f);
            EXPECT_LT(out.back(), 1.0f) << "and approaches it from there";
        } else {
            // Each block the mean of both laws from the same previous output.
            EXPECT_NEAR(out[0], 0.5f * 0.0079818594f + 0.5f * (1.0f - 0.96390955f), 1e-6f);
        }
    }
}

// Runs at constant rate so that every active block moves by a known 1/B. The parts share one
// glide, and each starts from the output the part before it left.
TEST(Glide, InactiveResetAndExactZero) {
    qc4::Portamento g(44100.0f);
    g.inConstProp.value = 5.0f;
    g.Process(22);
    // Inactive: the input in every block.
    g.inActive.value = 1.99f;
    // 1.99 lies just under the level of 2.0 that switches the glide on further down. The jumps go
    // both ways and are far larger than one step, so any gliding would show.
    for (float x : {1.0f, -3.0f, 2.5f}) {
        g.inPitch.value = x;
        g.Process(22);
        EXPECT_EQ(g.outPitch.Get(), x);
        EXPECT_FLOAT_EQ(g.outActiveLed.Get(), g.outActiveLed.Get() > 0.0f ? g.outActiveLed.Get() : 0.0f);
    }
    g.inActive.value = 2.0f;
    g.inPitch.value = 0.0f;
    g.Process(22);
    // While inactive the glide still kept its last output, 2.5 V, so on activation it takes one
    // step down from there instead of jumping to 0.
    EXPECT_LT(g.outPitch.Get(), 2.5f);
    EXPECT_EQ(g.outActiveLed.Get(), 10.0f);
    // A rising reset edge jumps in that block; the glide resumes from there.
    g.inPitch.value = 3.0f;
    g.inReset.value = 5.0f;
    g.Process(22);
    EXPECT_EQ(g.outPitch.Get(), 3.0f);
    EXPECT_EQ(g.outResetLed.Get(), 10.0f);
    g.inPitch.value = 4.0f;
    g.Process(22);   // reset still high: no edge
    EXPECT_FLOAT_EQ(g.outPitch.Get(), 3.0f + 0.0079818594f);
    // An input of exactly 0 with a previous output below 1e-7 gives exactly 0.
    qc4::Portamento z(44100.0f);
    // The first block adopts the input, which is how the previous output comes to be 5e-8, under
    // the 1e-7 bound.
    z.inPitch.value = 5e-8f;
    z.Process(22);
    z.inPitch.value = 0.0f;
    z.Process(22);
    EXPECT_EQ(z.outPitch.Get(), 0.0f);
}

// --- Slew limiter --------------------------------------------------------------------------------

struct SlewRig {
    qc4::SlewLimiter s{44100.0f};
    qc4::OutputBuffer signal, reset;
    // An audio source on the signal input (and on the reset input when asked).
    explicit SlewRig(bool audioReset = false) {
        // Wiring the buffer makes the input audio rate, so the limiter steps once per sample of
        // it. An unwired reset input keeps its own value.
        s.inSignal.ReadFrom(&signal);
        if (audioReset) s.inReset.ReadFrom(&reset);
    }
    // Writes constant signals and runs one block. The reset buffer is filled either way, but r
    // reaches the limiter only if the rig was built with audioReset.
    void Block(size_t n, float x, float r = 0.0f) {
        float* p = signal.BeginWrite(n);
        float* q = reset.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            p[i] = x;
            q[i] = r;
        }
        s.Process(n);
    }
};

TEST(SlewLimiter, FiguresAtRateMinusFour) {
    SlewRig rig;
    // Retain counts an audio reader, and that makes the output write all 22 samples instead of a
    // single one. It is paired with the Release below.
    rig.s.outLin.Retain();   // an audio reader
    rig.Block(22, 0.0f);
    rig.Block(22, 5.0f);
    const float* lin = rig.s.outLin.Last()->samples;
    EXPECT_EQ(rig.s.outLin.Last()->frames, 22u);
    // The linear slew covers 10 V in the 62.5 ms time: 10 / (0.0625 * 44100) = 0.0036281 V per
    // sample. The first sample after the step already holds one increment.
    EXPECT_NEAR(lin[0], 0.0036281f, 1e-7f);
    EXPECT_NEAR(lin[21] - lin[20], 0.0036281f, 1e-6f);
    // The exponential coefficient applies per sample here, not per block: over 0.0625 * 44100 =
    // 2756.25 samples it decays to 0.01.
    EXPECT_NEAR(rig.s.ExpB(), 0.99833058f, 5e-8f);
    rig.s.outLin.Release();
    // Nobody reads it as audio: one value, still stepped per sample of the audio-rate input.
    rig.Block(22, 5.0f);
    EXPECT_EQ(rig.s.outLin.Last()->frames, 1u);
    // The slew has now run through two blocks of 22 samples since the step, so the one value
    // written stands at 44 increments, about 0.16 V.
    EXPECT_NEAR(rig.s.outLin.Last()->samples[0], 44.0f * 0.0036281f, 1e-5f);
}

// At -5 rises are instant and at +5 falls are, while the opposite direction stays slewed; at 0
// this rise is slewed too. The first block settles the limiter at c.from, the second makes the
// step.
TEST(SlewLimiter, UpDownMakesOneDirectionInstant) {
    struct Case {
        float upDown, from, to;
        bool instant;
    } const cases[] = {{-5.0f, 0.0f, 4.0f, true}, {-5.0f, 4.0f, 0.0f, false}, {5.0f, 4.0f, 0.0f, true},
                       {5.0f, 0.0f, 4.0f, false}, {0.0f, 0.0f, 4.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "up/down " << c.upDown << ": " << c.from << " -> " << c.to);
        SlewRig rig;
        rig.s.inUpDown.value = c.upDown;
        rig.Block(22, c.from);
        rig.Block(22, c.to);
        const float lin = rig.s.outLin.Last()->samples[0], ex = rig.s.outExp.Last()->samples[0];
        EXPECT_EQ(lin == c.to, c.instant) << lin;
        // The exponential slew keeps its 1e-22 offset against denormals.
        EXPECT_EQ(std::fabs(ex - c.to) < 1e-20f, c.instant) << ex;
    }
    // A rise time whose cutoff passes 0.45 fs: rises pass unchanged, falls are filtered.
    SlewRig rig;
    rig.s.inRate.value = -7.0f;
    rig.s.inDiv100.value = 10.0f;
    // This is short of the -5 that makes rises instant by itself, so the unchanged rise below
    // comes from the cutoff limit.
    rig.s.inUpDown.value = -4.5f;
    rig.Block(22, 0.0f);
    rig.Block(22, 1.0f);
    EXPECT_EQ(rig.s.outExp.Last()->samples[0], 1.0f);
    // A coefficient of 0 keeps nothing of the previous output. It must be read here, while the
    // last block was still a rise.
    EXPECT_EQ(rig.s.ExpB(), 0.0f);
    rig.Block(22, 0.0f);
    // After 22 samples the fall is still above its target of 0, so the shortcut held for the
    // rising direction alone.
    EXPECT_GT(rig.s.outExp.Last()->samples[0], 0.0f);
    EXPECT_EQ(rig.s.outDiv100Led.Get(), 10.0f);
}

TEST(SlewLimiter, ResetEdgesJumpToTheInput) {
    // Both outputs at block rate, reset at audio rate: an edge anywhere in the block sets both to
    // the block's first signal sample.
    SlewRig rig(true);
    rig.s.inRate.value = 0.0f;
    rig.Block(22, 0.0f);
    float* p = rig.signal.BeginWrite(22);
    float* q = rig.reset.BeginWrite(22);
    // The signal is a ramp, so its samples can be told apart: the edge comes at index 15, where
    // the signal is 18, yet the outputs must show sample 0, which is 3.
    for (size_t i = 0; i < 22; ++i) {
        p[i] = 3.0f + float(i);
        q[i] = i >= 15 ? 5.0f : 0.0f;
    }
    rig.s.Process(22);
    EXPECT_EQ(rig.s.outLin.Last()->samples[0], 3.0f);
    EXPECT_EQ(rig.s.outExp.Last()->samples[0], 3.0f);
    EXPECT_EQ(rig.s.outResetLed.Get(), 10.0f);
    // Reset still high: no new edge, the slews move on.
    rig.Block(22, 0.0f, 5.0f);
    // The reset level is remembered across blocks. If each block started with a low level, this
    // one would see an edge and jump straight to 0.
    EXPECT_LT(rig.s.outLin.Last()->samples[0], 3.0f);
}

TEST(SlewLimiter, WakeStartsBothOutputsFromTheInitialPitch) {
    SlewRig rig;
    rig.Block(22, 0.0f);
    // The initial pitch is set before Reset, and the block after the Reset starts from it although
    // the input is at 0.
    rig.s.initialPitch = 2.0f;
    rig.s.Reset();
    rig.Block(22, 0.0f);
    const float lin = rig.s.outLin.Last()->samples[0], ex = rig.s.outExp.Last()->samples[0];
    EXPECT_LT(lin, 2.0f);
    // One block of slewing down from 2 V: 22 * 0.0036281 = 0.0798, leaving about 1.920 V.
    EXPECT_NEAR(lin, 2.0f - 22.0f * 0.0036281f, 1e-4f);
    EXPECT_LT(ex, 2.0f);
    EXPECT_GT(ex, 1.5f);
    // Without one, from the input.
    rig.s.initialPitch = qc4::PolyphonicPortamentoHelper::kNoInitialPitch;
    rig.s.Reset();
    rig.Block(22, -1.0f);
    EXPECT_EQ(rig.s.outLin.Last()->samples[0], -1.0f);
}

TEST(SlewLimiter, VersionOneValuesOfTheAudioInputsAreDropped) {
    Quorvelander::RegisterModuleCatalogue();
    auto* state = new Quorvelander::SynthState(44100.0f, 22, false);
    Module* m = Quorvelander::ModuleFactory::GetInstance().CreateModule("SlewLimiter", state, 1);
    ASSERT_NE(m, nullptr);
    Module::UserValues old;
    old.typeVersion = 1;
    // Two of the stored values belong to inputs that are audio inputs in the current type and must
    // go; inRate is still a control value and must survive the conversion.
    old.cvInputs = {{"inSignal", {1.0f}}, {"inReset", {0.0f}}, {"inRate", {-2.0f}}};
    Module::UserValues now = m->ConvertUserValues(old);
    EXPECT_EQ(now.typeVersion, 2u);
    EXPECT_EQ(now.cvInputs.size(), 1u);
    EXPECT_EQ(now.cvInputs.count("inRate"), 1u);
    // The module is released before the state it was created in.
    m->Release();
    state->Release();
}

// --- Sample and hold -----------------------------------------------------------------------------

struct HoldRig {
    qc4::SampleAndTrackAndHold h{44100.0f};
    qc4::OutputBuffer signal, gate;
    // The gate is wired in either case. Without the signal wire the module samples its own noise,
    // and what Block writes to the signal buffer goes unheard.
    HoldRig(bool withSignal = true) {
        if (withSignal) h.inSignal.ReadFrom(&signal);
        h.inGate.ReadFrom(&gate);
    }
    // Both functions get the index within the block, not a running time. A test that needs a
    // continuous signal has to add its own offset.
    void Block(const std::function<float(size_t)>& x, const std::function<float(size_t)>& g, size_t n = 22) {
        float* p = signal.BeginWrite(n);
        float* q = gate.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            p[i] = x(i);
            q[i] = g(i);
        }
        h.Process(n);
    }
    // Reads the first sample written. At block rate that is the only one; with an audio reader it
    // would be the start of the block.
    float SH() const { return h.outSHSignal.Last()->samples[0]; }
};

// The gate has hysteresis: once high, it must fall below 1.9 before a new rise counts. A dip to
// exactly 1.9 does not re-arm it, while 1.85 does.
TEST(SampleAndHold, RetriggersOnlyAfterTheGateFellBelowOnePointNine) {
    struct Case {
        float dip;
        bool retriggers;
    } const cases[] = {{1.95f, false}, {1.9f, false}, {1.85f, true}, {0.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dip);
        HoldRig rig;
        // The lambda holds this by reference, so changing it later changes the signal. A held 1
        // means no new sample was taken, a 2 means the gate triggered again.
        float value = 1.0f;
        auto x = [&](size_t) { return value; };
        rig.Block(x, [](size_t) { return 5.0f; });
        EXPECT_EQ(rig.SH(), 1.0f);
        value = 2.0f;
        rig.Block(x, [&](size_t) { return c.dip; });
        rig.Block(x, [](size_t) { return 5.0f; });
        EXPECT_EQ(rig.SH(), c.retriggers ? 2.0f : 1.0f);
    }
}

TEST(SampleAndHold, ConstantGateSamplesOnceAndTheTrackOutputFollowsWhileHigh) {
    HoldRig rig;
    // Start of the current block in samples. The loop advances it after each block, so the ramp
    // runs on without a break and each value names its own sample; after five blocks it is 110.
    size_t t = 0;
    auto ramp = [&](size_t i) { return float(t + i); };
    for (int b = 0; b < 5; ++b, t += 22) rig.Block(ramp, [](size_t) { return 10.0f; });
    EXPECT_EQ(rig.SH(), 0.0f) << "the first high sample";
    // At block rate only the first sample is written: the last value the audio-rate gate computed.
    EXPECT_EQ(rig.h.outTHSignal.Last()->samples[0], float(4 * 22 + 21));
    // The manual button samples at every sample of its block: the block's last sample remains.
    rig.h.inManualGate.value = 10.0f;
    qc4::OutputBuffer reader;
    rig.h.outSHSignal.Retain();   // an audio reader: every sample is computed
    rig.Block(ramp, [](size_t) { return 0.0f; });
    // With the gate low, only the button can cause this. Sampling at every sample leaves the last
    // ramp value, 110 + 21 = 131; a single sample at the button's edge would have left 110.
    EXPECT_EQ(rig.h.outSHSignal.Last()->samples[21], float(t + 21));
    EXPECT_EQ(rig.h.outGateLed.Get(), 10.0f);
    rig.h.outSHSignal.Release();
}

TEST(SampleAndHold, UnpatchedSignalSamplesNoiseWithinFiveVolts) {
    // A fixed seed makes the noise, and so the range checks below, the same in every run. It is
    // set before the module is built and cleared after the loop so that later tests are not tied
    // to it.
    kiv::SetRandomSeedForTesting(77);
    HoldRig rig(false);
    std::vector<float> held;
    for (int k = 0; k < 200; ++k) {
        // The low block re-arms the gate, so each pass brings one rising edge and one fresh noise
        // value.
        rig.Block([](size_t) { return 0.0f; }, [](size_t) { return 0.0f; });
        rig.Block([](size_t) { return 0.0f; }, [](size_t) { return 5.0f; });
        held.push_back(rig.SH());
        EXPECT_GE(held.back(), -5.0f);
        EXPECT_LE(held.back(), 5.0f);
    }
    kiv::ClearRandomSeedForTesting();
    float lo = 5.0f, hi = -5.0f;
    for (float v : held) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_LT(lo, -4.0f);
    EXPECT_GT(hi, 4.0f);
    EXPECT_NE(held[0], held[1]);
}

TEST(SampleAndHold, OldPortNamesAndVersionOneValues) {
    Quorvelander::RegisterModuleCatalogue();
    auto* state = new Quorvelander::SynthState(44100.0f, 22, false);
    Module* m = Quorvelander::ModuleFactory::GetInstance().CreateModule("SampleAndHold", state, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->UpdateIOName("inHold"), "inGate");
    EXPECT_EQ(m->UpdateIOName("outSignal"), "outSHSignal");
    Module::UserValues old;
    old.typeVersion = 1;
    // This value is dropped by the conversion and not carried over to another input, hence the
    // empty map below.
    old.cvInputs = {{"inManualHold", {10.0f}}};
    Module::UserValues now = m->ConvertUserValues(old);
    EXPECT_EQ(now.typeVersion, 2u);
    EXPECT_TRUE(now.cvInputs.empty());
    m->Release();
    state->Release();
}

// --- Quantizer -----------------------------------------------------------------------------------

TEST(Quantizer, NearestEnabledNoteTable) {
    struct Case {
        std::vector<int> notes;   // enabled, 1..12; empty: none
        // The fine tune is added after the note is chosen: 0.04 V with fine 5 still picks note 1,
        // then 5 * 0.016666668 = 0.08333 V lifts the output by a semitone. Expected outputs sit
        // 0.00001 V below the exact pitch, except with no note enabled, when the input passes
        // unchanged.
        float in, fine, out;
        int played;               // note expected to light, 0 none
    } const cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0.04f, 0.0f, -0.00001f, 1},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0.05f, 0.0f, 0.083333f - 0.00001f, 2},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, -0.04f, 0.0f, -0.00001f, 1},
        {{1}, 0.6f, 0.0f, 1.0f - 0.00001f, 1},
        {{1}, 0.4f, 0.0f, -0.00001f, 1},
        {{10, 11}, 0.05f, 0.0f, -0.16668f, 11},   // semitone 10 one octave down
        {{3}, 0.95f, 0.0f, 0.16666f, 3},
        {{}, 0.37f, 0.0f, 0.37f, 0},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0.04f, 5.0f, 0.083333f - 0.00001f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " with " << c.notes.size() << " notes");
        qc4::Quantizer q(44100.0f);
        // The note switches are on by default, so they are cleared before the case's own notes are
        // enabled. Notes count from 1, the array from 0.
        for (auto& s : q.inActive) s.value = 0.0f;
        for (int k : c.notes) q.inActive[k - 1].value = 10.0f;
        q.inFineTune.value = c.fine;
        bool played[12] = {};
        // The tolerance is half the 0.00001 V offset, so an output without that offset fails.
        EXPECT_NEAR(q.Quantize(c.in, c.fine * 0.016666668f, played), c.out, 5e-6f);
        for (int k = 1; k <= 12; ++k) EXPECT_EQ(played[k - 1], k == c.played) << "note " << k;
    }
}

TEST(Quantizer, BlockRateOutputAndLeds) {
    qc4::Quantizer q(44100.0f);
    qc4::OutputBuffer in;
    q.inPitch.ReadFrom(&in);
    float* p = in.BeginWrite(22);
    // The pitch changes halfway through the block. A quantizer that looks at the first sample
    // alone sees 0 V, note 1; one that reads every sample also meets 0.5 V, six semitones up, note
    // 7 at index 6.
    for (size_t i = 0; i < 22; ++i) p[i] = i < 11 ? 0.0f : 0.5f;
    q.Process(22);
    EXPECT_EQ(q.outPitch.Last()->frames, 1u) << "nobody reads it as audio";
    EXPECT_EQ(q.outPlayLed[0].Get(), 10.0f);
    EXPECT_EQ(q.outPlayLed[6].Get(), 0.0f);
    q.outPitch.Retain();
    // The same input block is processed again; only the audio reader is new, so the lit note 7
    // comes from the switch to full rate.
    q.Process(22);
    EXPECT_EQ(q.outPitch.Last()->frames, 22u);
    EXPECT_NEAR(q.outPitch.Last()->samples[21], 0.5f - 0.00001f, 1e-6f);
    EXPECT_EQ(q.outPlayLed[6].Get(), 10.0f);
    for (const auto& led : q.outActiveLed) EXPECT_EQ(led.Get(), 10.0f);
    q.outPitch.Release();
}

TEST(Quantizer, VersionOneGetsItsPitchGain) {
    Quorvelander::RegisterModuleCatalogue();
    auto* state = new Quorvelander::SynthState(44100.0f, 22, false);
    Module* m = Quorvelander::ModuleFactory::GetInstance().CreateModule("Quantizer", state, 1);
    ASSERT_NE(m, nullptr);
    Module::UserValues old;
    old.typeVersion = 1;
    old.cvInputs = {{"inSignal", {0.3f}}, {"inActive2", {0.0f}}};
    Module::UserValues now = m->ConvertUserValues(old);
    EXPECT_EQ(now.typeVersion, 2u);
    EXPECT_EQ(now.cvInputs.count("inSignal"), 0u);
    EXPECT_EQ(now.cvInputs.count("inActive2"), 1u);
    // An old patch has no value for this audio input, so the conversion supplies 5.0 and removes
    // the old inSignal value.
    EXPECT_EQ(now.audioInputs.at("inPitch"), 5.0f);
    // A value that is already stored must win over the supplied 5.0.
    old.audioInputs["inPitch"] = 2.5f;
    EXPECT_EQ(m->ConvertUserValues(old).audioInputs.at("inPitch"), 2.5f);
    EXPECT_EQ(m->UpdateIOName("outQuantized"), "outPitch");
    m->Release();
    state->Release();
}

// --- Initial pitch on wake -----------------------------------------------------------------------

// A polyphonic patch through the whole engine with the CPU-time saver on: a glide (and a slew
// limiter) after the keyboard.
struct WakePatch : ::testing::Test {
    std::unique_ptr<Quorvelander::Synth> engine;
    Module* keyboard = nullptr;
    Module* glide = nullptr;
    Module* slew = nullptr;
    // pitchOutput names the keyboard output that feeds both processors. This choice decides
    // whether a waking voice is given an initial pitch.
    void Build(const char* pitchOutput) {
        using namespace Quorvelander;
        testsupport::StderrCapture quiet;
        RegisterModuleCatalogue();
        engine.reset(new Synth);
        engine->Initialize(44100.0f);
        std::string text = "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, polyphonic = true, racks = {}, connections = {}}";
        std::string message;
        ASSERT_EQ(engine->DoSpecialRequest(2400, &text, &message), 1) << message;
        Document* d = engine->GetRunningDocument();
        // The keyboard is already in the document after the empty patch loads, so it is looked up,
        // while the two processors have to be created.
        keyboard = d->FindTopRackModule("MpeMasterMidiToCV");
        glide = d->CreateModule("Portamento", 1, -1, nullptr, nullptr);
        slew = d->CreateModule("SlewLimiter", 1, -1, nullptr, nullptr);
        ASSERT_TRUE(keyboard && glide && slew);
        d->GetSynthState().Connect(keyboard, pitchOutput, glide, "inPitch");
        d->GetSynthState().Connect(keyboard, pitchOutput, slew, "inSignal");
        // Constant rate gives equal steps of 1/B per block, which lets a test count how many steps
        // a voice has taken.
        glide->SetInputValue("inConstProp", 5.0f);
    }
    void TearDown() override {
        if (engine) engine->Shutdown();
    }
    // Runs one 22-frame block, the length B = 125.28 is based on. Key 0 means a block without
    // events, so it cannot stand for a note. No note-off is sent: a key stays held, and the next
    // one has to take another voice.
    void Play(uint8_t key) {
        float l[22], r[22];
        float* outs[2] = {l, r};
        MidiEventList list;
        if (key) {
            MidiEvent e;
            e.status = 0x90;
            e.data1 = key;
            e.data2 = 100;
            list.AddEvent(e);
        }
        engine->Process(key ? &list : nullptr, 0, nullptr, outs, 22, 0, 2, nullptr);
    }
    // The voice whose keyboard now gives pitch v.
    size_t VoiceAt(float v) {
        // The match is exact, which works because the pitches used are exact in a float: key 69
        // gives (69 - 60) / 12 = 0.75 V and key 81 gives 1.75 V. The lowest matching voice wins;
        // size_t(-1) means none.
        for (size_t i = 0; i < keyboard->GetVoiceCount(); ++i)
            if (*keyboard->GetVoice(i)->GetCVOutputValuePtr("outPitch") == v) return i;
        return size_t(-1);
    }
    float Glide(size_t voice) { return *glide->GetVoice(voice)->GetCVOutputValuePtr("outPitch"); }
    float Slew(size_t voice) {
        // Reads the linear output straight from the voice's DSP object. The cast relies on Build
        // having created this module as a SlewLimiter.
        return static_cast<QuorvelanderModules::SlewLimiter*>(slew->GetVoice(voice))->dsp().outLin.Last()->samples[0];
    }
};

TEST_F(WakePatch, SecondVoiceStartsAtThePitchTheFirstVoicePlayedLast) {
    Build("outPitch");
    Play(69);
    // 400 blocks are about 0.2 s, over three glide times, so the first voice's glide rests exactly
    // on 0.75 V before the second key comes.
    for (int b = 0; b < 400; ++b) Play(0);
    const size_t first = VoiceAt(0.75f);
    ASSERT_NE(first, size_t(-1));
    ASSERT_EQ(Glide(first), 0.75f);
    Play(81);
    const size_t second = VoiceAt(1.75f);
    ASSERT_NE(second, size_t(-1));
    ASSERT_NE(second, first);
    // Started where the first voice was and glides up in steps of 1/B (B = 125.28 blocks) from
    // there; from its input it would be at 1.75 V already.
    const float steps = (Glide(second) - 0.75f) / 0.0079818594f;
    // A whole number of steps shows that the glide began at exactly 0.75 V; any other start would
    // leave a fraction. The bound of 20 leaves room for a few blocks run since the wake.
    EXPECT_NEAR(steps, std::round(steps), 1e-3f);
    EXPECT_GE(steps, 0.0f);
    EXPECT_LT(steps, 20.0f);
    // The slew limiter rises 22 * 0.0036281 = 0.08 V per block, so it too must still be near 0.75
    // V and far from its input of 1.75 V.
    EXPECT_GE(Slew(second), 0.75f);
    EXPECT_LT(Slew(second), 1.0f);
}

TEST_F(WakePatch, AnotherKeyboardOutputGivesNoInitialPitch) {
    Build("outPitchBend");
    Play(69);
    for (int b = 0; b < 400; ++b) Play(0);
    Play(81);
    // The voice is still found by the keyboard's outPitch, although the glide listens to the bend
    // output in this patch.
    const size_t second = VoiceAt(1.75f);
    ASSERT_NE(second, size_t(-1));
    EXPECT_EQ(Glide(second), 0.0f) << "from its input, the bend";
}

}  // namespace
