// Mid/side conversion, the panner and the four-input crossfader module: laws, ramps, the
// switcher's 1 ms slide, silence of unwired channels and NaN positions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "modules/utility_rig.h"
#include "quillcore4/blocks/qc4_crossfader.h"
#include "quillcore4/mixers/qc4_panner.h"

namespace {

using utilityrig::Block;
using utilityrig::Module;
using utilityrig::Rig;
using utilityrig::Sample;
using utilityrig::Value;

// --- Mid/side ---------------------------------------------------------------------------------

TEST(MidSide, TwoInSeriesGiveBackTheInputAndBothTypesAreTheSameTransform) {
    Rig rig;
    Module* toMs = rig.Create("LeftRightToMidSide");
    Module* toLr = rig.Create("MidSideToLeftRight");
    // Two unrelated waves with different levels and an offset keep the sides distinct, so swapped
    // channels or a wrong sign on the side signal would show.
    rig.Signals().gen[0] = [](uint64_t t) { return std::sin(0.05f * float(t)) * 7.0f; };
    rig.Signals().gen[1] = [](uint64_t t) { return std::cos(0.031f * float(t)) * 3.0f - 1.0f; };
    rig.state->Connect(rig.src, "audio1", toMs, "inAudio1");
    rig.state->Connect(rig.src, "audio2", toMs, "inAudio2");
    rig.state->Connect(toMs, "outAudio1", toLr, "inAudio1");
    rig.state->Connect(toMs, "outAudio2", toLr, "inAudio2");
    rig.ReadAsAudio(toLr, "outAudio1", 1);
    rig.ReadAsAudio(toLr, "outAudio2", 2);
    rig.Run(5);
    for (size_t i = 0; i < 22; ++i) {
        // Each output sample is compared with the source's sample at the same index in the same
        // block, so the chain of two modules must add no delay. The tolerance covers the rounding
        // of scaling twice by about 0.7071, whose square is one half.
        EXPECT_NEAR(Sample(toLr, "outAudio1", i), rig.Signals().audio[0].samples[i], 1e-6) << i;
        EXPECT_NEAR(Sample(toLr, "outAudio2", i), rig.Signals().audio[1].samples[i], 1e-6) << i;
    }
    EXPECT_EQ(toMs->GetMultiChannelNext().at("inAudio1"), "inAudio2");
    EXPECT_EQ(toLr->GetMultiChannelNext().at("outAudio1"), "outAudio2");
}

TEST(MidSide, MonoOnBothInputsIsAllMidAndOneInputFeedsBoth) {
    Rig rig;
    Module* m = rig.Create("LeftRightToMidSide");
    rig.Audio(1, 2.0f, m, "inAudio1");
    rig.Audio(2, 2.0f, m, "inAudio2");
    rig.Settle();
    // Mid is the sum times 0.70710677 and side the difference: (2 + 2) x 0.7071 = 2.828, and 2 - 2
    // gives exactly 0.
    EXPECT_EQ(Sample(m, "outAudio1", 4), 2.0f * 1.4142135f);
    EXPECT_EQ(Sample(m, "outAudio2", 4), 0.0f);
    // With the right cable gone that side counts as 0 and is not a copy of the left. Mid and side
    // both become 2 x 0.7071; a copied left would give 2.828 and 0 again.
    rig.state->Disconnect(rig.src, "audio2", m, "inAudio2");
    rig.Settle();
    EXPECT_EQ(Sample(m, "outAudio1", 4), 2.0f * 0.70710677f);
    EXPECT_EQ(Sample(m, "outAudio2", 4), 2.0f * 0.70710677f);
}

// --- Panner -----------------------------------------------------------------------------------

TEST(Panner, LawsAtFixedPositions) {
    struct Case {
        const char* name;
        float curve, pan;
        float g1, g2;
    };
    const float h = 0.70710677f;
    // The curve value picks the nearest law and is limited at both ends: below 0.5 linear, from
    // 0.5 equal power, from 1.5 balance. Pan runs from -5 to 5. Balance keeps the favoured side at
    // 1 and lowers only the other, so -2.5, halfway to the left end, gives 1 and 0.5.
    const Case cases[] = {
        {"linear centre", 0, 0, 0.5f, 0.5f},      {"equal power centre", 1, 0, h, h},
        {"balance centre", 2, 0, 1, 1},           {"linear full right", 0, 5, 0, 1},
        {"balance full right", 2, 5, 0, 1},       {"balance -2.5", 2, -2.5f, 1, 0.5f},
        {"balance beyond the end", 2, 8, 0, 1},   {"curve 0.5 is equal power", 0.5f, 0, h, h},
        {"curve 1.5 is balance", 1.5f, 0, 1, 1},  {"curve -1 is linear", -1, 0, 0.5f, 0.5f},
        {"curve 2.7 is balance", 2.7f, -2.5f, 1, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qc4::Panner p(48000.0f);
        // A constant input of 1 makes each output sample equal to its gain.
        qc4::OutputBuffer one(1.0f);
        p.signal.ReadFrom(&one);
        p.curve.value = c.curve;
        p.pan.value = c.pan;
        // One block is enough because a new panner starts at its target gains. A ramp from some
        // other gain would still be one step short of the target at sample 15.
        p.Process(16);
        EXPECT_NEAR(p.output1.samples[15], c.g1, 1e-7);
        EXPECT_NEAR(p.output2.samples[15], c.g2, 1e-7);
    }
    // GainsAt takes the position as 0 to 1, not in the knob's -5 to 5, so 1.0 is full right. The
    // faded side only has to be negligible, while the other must be exactly 1.
    const qc4::Panner::Gains right = qc4::Panner::GainsAt(qc4::Panner::kEqualPower, 1.0f);
    EXPECT_LT(right.g1, 1e-7f);
    EXPECT_EQ(right.g2, 1.0f);
}

TEST(Panner, FreshModuleIsEqualPowerAndAPanJumpRampsAcrossTheBlock) {
    Rig rig;
    Module* m = rig.Create("Panner");
    rig.Audio(1, 2.0f, m, "inAudio");
    rig.ReadAsAudio(m, "outAudio1", 1);
    rig.Settle();
    EXPECT_EQ(Sample(m, "outAudio1", 7), 2.0f * 0.70710677f);
    EXPECT_EQ(Sample(m, "outAudio2", 7), 2.0f * 0.70710677f);
    // The curve LEDs count from 1, so the second one lit means curve 1, equal power.
    EXPECT_EQ(Value(m, "outPanCurveLed2"), 10.0f);
    EXPECT_EQ(Value(m, "outPanCurveLed1"), 0.0f);

    qc4::Panner& dsp = *static_cast<qc4::Panner*>(m->GetDSP());
    dsp.curve.value = 0.0f;
    dsp.pan.value = -5.0f;
    // This block brings output 2 to gain 0, the start of the ramp measured next.
    dsp.Process(22);
    dsp.pan.value = 5.0f;
    dsp.Process(22);
    // The ramp runs from the old gain to the new one in steps of 1/22. Sample 0 still has the old
    // gain, sample 11 is 2 x 11 / 22 = 1, and sample 21 is one step short of the full 2.
    for (size_t i = 0; i < 22; ++i) EXPECT_NEAR(dsp.output2.samples[i], 2.0f * float(i) / 22.0f, 1e-6) << i;
    // After a reset the first block does not ramp.
    dsp.pan.value = -5.0f;
    // Without the reset, sample 0 would still carry the previous block's target gain and read 2
    // instead of 0.
    dsp.Reset();
    dsp.Process(22);
    EXPECT_EQ(dsp.output2.samples[0], 0.0f);
}

TEST(Panner, ModulationShiftsTheBalanceAndIsLimitedPerSide) {
    Rig rig;
    Module* m = rig.Create("Panner");
    EXPECT_EQ(m->GetInputValue("inAudioModulation"), 1.0f);
    m->SetInputValue("inPanCurve", 0.0f);
    rig.Audio(1, 1.0f, m, "inAudio");
    rig.Audio(2, 5.0f, m, "inAudioModulation");   // at the starting gain 1: m = 1
    rig.ReadAsAudio(m, "outAudio1", 1);
    rig.Settle();
    // 5 V moves the linear centre gains by 0.1 in opposite directions: 0.5 - 0.1 and 0.5 + 0.1.
    EXPECT_NEAR(Sample(m, "outAudio1", 9), 0.4f, 1e-6);
    EXPECT_NEAR(Sample(m, "outAudio2", 9), 0.6f, 1e-6);
    rig.Signals().level[1] = 60.0f;   // K = 6: side 1 limited at 0, side 2 at 1
    // At the same 0.02 per volt, 60 V shifts by 1.2, so the sides would be -0.7 and 1.7 without
    // the limits. The exact values at sample 9 of the very next block also show that modulation is
    // not ramped across a block as pan is.
    rig.Run();
    EXPECT_EQ(Sample(m, "outAudio1", 9), 0.0f);
    EXPECT_EQ(Sample(m, "outAudio2", 9), 1.0f);
}

// --- Crossfader -------------------------------------------------------------------------------

TEST(Crossfader2Ch, CurvesAtTheMiddleOfTwoInputs) {
    struct Case {
        float curve;
        float gain;   // of (input 1 + input 2)
    };
    const Case cases[] = {{0, 0.5f}, {1, 0.70710677f}, {2, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curve);
        Rig rig;
        Module* m = rig.Create("Crossfader2Ch");
        rig.Audio(1, 1.0f, m, "inSignal1_1");
        rig.Audio(2, 2.0f, m, "inSignal1_2");
        // Only two of the four inputs are wired, and 5 on the knob lies midway between them: the
        // travel is spread over the wired inputs, not over all four slots. Both then get the same
        // gain, for example 0.5 x (1 + 2) = 1.5 on the linear curve.
        m->SetInputValue("inCrossfade", 5.0f);
        m->SetInputValue("inCrossfadeCurve", c.curve);
        rig.ReadAsAudio(m, "outSignal1", 1);
        rig.Settle();
        EXPECT_NEAR(Sample(m, "outSignal1", 10), c.gain * 3.0f, 1e-6);
        // A mono source (only channel 1 wired) feeds both outputs.
        EXPECT_EQ(Sample(m, "outSignal2", 10), Sample(m, "outSignal1", 10));
    }
}

TEST(Crossfader2Ch, At48kHzASwitchLandsOnSample49) {
    Rig rig(48000.0f, 24);
    Module* m = rig.Create("Crossfader2Ch");
    // Inputs of 0 and 1 make the output read directly as the position of the slide.
    rig.Audio(1, 0.0f, m, "inSignal1_1");
    rig.Audio(2, 1.0f, m, "inSignal1_2");
    m->SetInputValue("inCrossfadeCurve", 3.0f);
    rig.ReadAsAudio(m, "outSignal1", 1);
    rig.Settle();
    ASSERT_EQ(Sample(m, "outSignal1", 23), 0.0f);
    // The trigger stays at 10 V for all three blocks, yet only its rise counts: a single step is
    // taken and the LED fades from the first block on.
    rig.Cv(1, 10.0f, m, "inStepTrig");
    std::vector<float> out;
    for (int b = 0; b < 3; ++b) {
        rig.Run();
        for (size_t i = 0; i < 24; ++i) out.push_back(Sample(m, "outSignal1", i));
    }
    // The step per sample is a hair under 1/48, so 48 steps add up to slightly less than 1 and a
    // 49th is needed. That one falls on the first sample of the third block.
    EXPECT_FLOAT_EQ(0.020833332f, 999.99994f / 48000.0f);
    EXPECT_LT(out[47], 1.0f);   // 48 samples: just short of input 2
    EXPECT_EQ(out[48], 1.0f);   // the 49th reaches it
    // The LED is set to 10 in the block of the trigger and multiplied by 0.996 in each of the two
    // that follow.
    EXPECT_EQ(Value(m, "outStepTrigLed"), 10.0f * 0.996f * 0.996f);
    EXPECT_EQ(Value(m, "outInputLed2"), 10.0f);
}

TEST(Crossfader2Ch, AChannelWithoutInputsIsSilentNotStale) {
    Rig rig;
    Module* m = rig.Create("Crossfader2Ch");
    rig.Audio(1, 3.0f, m, "inSignal2_1");
    rig.ReadAsAudio(m, "outSignal1", 1);
    rig.ReadAsAudio(m, "outSignal2", 2);
    // Leave something in output 1 first: the engine's buffers are reused between blocks.
    qc4::Crossfader<2, 4>& dsp = *static_cast<qc4::Crossfader<2, 4>*>(m->GetDSP());
    for (float& s : dsp.outputs[0].samples) s = 42.0f;
    rig.Settle();
    for (size_t i = 0; i < 22; ++i) EXPECT_EQ(Sample(m, "outSignal1", i), 0.0f) << i;
    // Channel 1 feeds an unwired channel 2, but not the other way round: here channel 2 plays its
    // own input and channel 1 stays silent.
    EXPECT_EQ(Sample(m, "outSignal2", 21), 3.0f);
}

TEST(Crossfader2Ch, PositionsThatAreNotNumbersStayInsideTheInputs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float crossfade, modulation, curve;
    };
    const Case cases[] = {
        {"NaN crossfade", nan, 0.0f, 0.0f},
        {"NaN crossfade, switch", nan, 0.0f, 3.0f},
        {"NaN modulation", 5.0f, nan, 1.0f},
        {"infinite modulation", 5.0f, std::numeric_limits<float>::infinity(), 2.0f},
        {"NaN curve", 5.0f, 0.0f, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qc4::OutputBuffer in[4] = {qc4::OutputBuffer(1.0f), qc4::OutputBuffer(2.0f), qc4::OutputBuffer(3.0f),
                                   qc4::OutputBuffer(4.0f)};
        qc4::OutputBuffer mod(c.modulation);
        qc4::Crossfader<2, 4> x(48000.0f);
        for (size_t k = 0; k < 4; ++k) x.signals[0][k].ReadFrom(&in[k]);
        x.modulation.ReadFrom(&mod);
        x.crossfade.value = c.crossfade;
        x.curve.value = c.curve;
        // Several blocks are run so that a NaN kept in smoothing or slide state would surface in
        // the last one.
        for (int b = 0; b < 3; ++b) x.Process(24);
        for (size_t i = 0; i < 24; ++i) {
            const float y = x.outputs[0].Last()->samples[i];
            EXPECT_TRUE(std::isfinite(y)) << i;
            // The lower limit is the smallest input at full gain. The upper one leaves room for
            // two neighbours added at gain 1, at most 3 + 4 = 7.
            EXPECT_GE(y, 1.0f) << i;
            EXPECT_LE(y, 8.0f) << i;
        }
        // Comparisons with NaN are false, so this range check also rejects a NaN brightness.
        for (const qc4::OutputLed& led : x.inputLeds) EXPECT_TRUE(led.Get() >= 0.0f && led.Get() <= 10.0f);
    }
}

TEST(Crossfader2Ch, ModuleDeclaresItsPairsAndTheModulationGain) {
    Rig rig;
    // The former name resolves only through these aliases, so they must be registered before
    // Create.
    Quorvelander::ModuleFactory::GetInstance().AddStandardTypeAliases();   // as the synth does
    Module* m = rig.Create("Crossfader");   // the former type name
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetTypeName(), "Crossfader2Ch");
    EXPECT_EQ(m->GetInputValue("inAudioModulation"), 1.0f);
    EXPECT_EQ(m->GetMultiChannelNext().at("inSignal1_4"), "inSignal2_4");
    EXPECT_EQ(m->GetMultiChannelNext().at("outSignal1"), "outSignal2");
    EXPECT_EQ(m->FindCVInput("inCrossfadeCurve")->kind, 10);
}

}  // namespace

// --- Pitch Detector ---------------------------------------------------------------------------

namespace {

TEST(PitchDetectorModule, A440SineGivesThreeQuartersOfAVoltAGateAndOneTriggerBlock) {
    Rig rig(48000.0f, 24);
    Module* m = rig.Create("PitchDetector");
    rig.Signals().gen[0] = [](uint64_t t) {
        return 5.0f * float(std::sin(2.0 * 3.14159265358979 * 440.0 * double(t) / 48000.0));
    };
    rig.state->Connect(rig.src, "audio1", m, "inAudio");
    // A patch saved with the former trigger name still wires the trigger.
    rig.state->Connect(m, "outNewNoteTrig", rig.reader, "cv1");
    EXPECT_TRUE(rig.state->IsConnected(rig.reader, "cv1"));
    // The old name is translated when the cable is made, so the stored connection carries the
    // current name.
    EXPECT_EQ(rig.state->GetIncomingConnection(rig.reader, "cv1").output, "outTrig");

    size_t triggerBlocks = 0;
    // 2000 blocks of 24 samples are 48000 samples.
    for (int b = 0; b < 2000; ++b) {   // one second
        rig.Run();
        triggerBlocks += Value(m, "outTrig") == 10.0f;
    }
    // The trigger lasts one block, and a steady note must not fire it again.
    EXPECT_EQ(triggerBlocks, 1u);
    // At one volt per octave with 0 V at middle C, A440 is nine semitones up: 9 / 12 = 0.75 V. The
    // tolerance of 0.01 V is 12 cents.
    EXPECT_NEAR(Value(m, "outPitch"), 0.75f, 0.01f);
    // Both display outputs carry the pitch voltage itself, not a note number or a frequency.
    EXPECT_EQ(Value(m, "outNoteDisplay"), Value(m, "outPitch"));
    EXPECT_EQ(Value(m, "outHertzDisplay"), Value(m, "outPitch"));
    EXPECT_EQ(Value(m, "outGate"), 10.0f);
    EXPECT_EQ(m->UpdateIOName("outDetectionGate"), "outGate");
}

TEST(PitchDetectorModule, SilenceNeverBecomesValid) {
    Rig rig;
    Module* m = rig.Create("PitchDetector");
    rig.Run(500);
    // 0 V is also the voltage of middle C, so it is the gate that tells silence from a note.
    EXPECT_EQ(Value(m, "outPitch"), 0.0f);
    EXPECT_EQ(Value(m, "outTrig"), 0.0f);
    EXPECT_EQ(Value(m, "outGate"), 0.0f);
}

}  // namespace
