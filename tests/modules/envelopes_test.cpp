/*
 * Checks the ADSR, LFO, eight-segment and pluck envelopes at two levels. Small rigs own a DSP
 * object, write its input values directly and call Process once per engine block, so a written
 * value counts from the next step on. Module tests go through a synth state instead and cover what
 * the module layer adds: port names, start values, loading of saved values and LEDs. Expected
 * values are worked out from seconds and the block length, with tolerances of about one block's
 * travel. A last sweep drives the module types to extreme inputs and checks that their outputs
 * stay bounded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "platform/kiv_random.h"
#include "quillcore4/envelopes/qc4_adsr.h"
#include "quillcore4/envelopes/qc4_eight_segment_envelope.h"
#include "quillcore4/envelopes/qc4_lfo.h"
#include "quillcore4/envelopes/qc4_pluck_envelope.h"
#include "quillcore4/qc4_audio_notices.h"
#include "support/catalogue_patch.h"
#include "support/module_sweep.h"
#include "support/test_support.h"

namespace {

using Quorvelander::Module;
using Quorvelander::ModuleFactory;
using Quorvelander::SynthState;

// This pair gives 44100 / 22 = 2004.5 blocks a second, so round stage times end between two
// blocks. Expected block counts therefore use ceil, or allow about a block of slack.
constexpr float kRate = 44100.0f;
constexpr size_t kBlock = 22;
constexpr float kDt = float(kBlock) / kRate;   // seconds per engine block

// Rounds to the nearest block, so the real time can be off by half a block: 0.5 s becomes 1002
// blocks (1002.27 before rounding) and 1 s becomes 2005. Where that matters a test must convert
// back with kDt.
size_t BlocksFor(double seconds) { return size_t(std::lround(seconds * kRate / kBlock)); }

// A patch on a synth state that is not running, so edits apply at once. Knob values set before
// the first block reach the DSP at once; later changes of knob inputs glide over ~200 blocks.
struct EnvelopePatch : testsupport::CataloguePatch {
    // Tries the CV outputs first and the LEDs second, so one helper reads both. An unknown name
    // fails the test and returns NaN, which also fails whatever comparison the caller makes with
    // it, instead of passing as a plausible 0.
    static float Out(Module* m, const char* name) {
        const float* p = m->GetCVOutputValuePtr(name);
        if (!p) p = m->GetLedValuePtr(name);
        if (p) return *p;
        ADD_FAILURE() << "no output named " << name;
        return std::numeric_limits<float>::quiet_NaN();
    }
};

// ============================================================================================
// ADSR
// ============================================================================================

TEST(VelocityCurve, FollowsTheVelocityLaw) {
    struct Case {
        float volts;
        float gain;
    };
    // The first three gains fit ((12.6 v + 64) / 64)^2: 5 V gives (127 / 64)^2 = 3.9377 and -4 V
    // gives (13.6 / 64)^2 = 0.045156. The last three show the floor: from -20 V down the gain
    // stays at one small value that is not zero.
    const Case cases[] = {
        {0.0f, 1.0f},          {5.0f, 3.9377f},         {-4.0f, 0.045156f},
        {-20.0f, 3.51095e-17f}, {-25.0f, 3.51095e-17f}, {-1000.0f, 3.51095e-17f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volts);
        // The tolerance is relative because the gains span 17 decades; a fixed one that suits 3.9
        // would accept 0 in place of the floor.
        EXPECT_NEAR(qc4::VelocityCurve(c.volts), c.gain, c.gain * 2e-5f);
    }
    EXPECT_EQ(qc4::VelocityCurve(-20.0f), 3.51095e-17f);

    // The quadratic and the exponential piece meet where 12.6 v + 64 = 11.
    const float joint = -53.0f / 12.6f;
    // Compares the two pieces 0.1 mV either side of the joint at -4.206 V. On the quadratic side
    // that distance moves the gain by about 0.02 %, so a ratio further than 0.2 % from 1 means the
    // pieces do not meet.
    EXPECT_NEAR(qc4::VelocityCurve(joint + 1e-4f) / qc4::VelocityCurve(joint - 1e-4f), 1.0f, 2e-3f);
}

// A control-rate envelope driven straight through its DSP inputs, one engine block per Step.
struct AdsrRig {
    struct Frame {
        float env, inv, eoa, eod, eor;
    };
    qc4::ADSR dsp{kRate};

    // Stage times enter as log2 of seconds, so 0.01 s is written as -6.64 and a time must be above
    // 0. The tests use linExp -5 for straight lines and 5 for exponential curves.
    AdsrRig(float attackSeconds, float decaySeconds, float sustain, float releaseSeconds, float linExp) {
        dsp.attack.value = std::log2(attackSeconds);
        dsp.decay.value = std::log2(decaySeconds);
        dsp.sustain.value = sustain;
        dsp.release.value = std::log2(releaseSeconds);
        dsp.linExp.value = linExp;
    }
    // Runs the block first and then reads the outputs, so a frame holds the state at the end of
    // its block. One-block pulses are seen because no block goes by unread.
    Frame Step() {
        dsp.Process(kBlock);
        return {dsp.envelope.Get(), dsp.envelopeInv.Get(), dsp.endOfAttack.Get(), dsp.endOfDecay.Get(),
                dsp.endOfRelease.Get()};
    }
    // Frame i is the result of block i + 1 of this call, hence the i + 1 in the tests' expected
    // values. A second call continues the same envelope but counts from 0 again.
    std::vector<Frame> Steps(size_t n) {
        std::vector<Frame> v;
        for (size_t i = 0; i < n; ++i) v.push_back(Step());
        return v;
    }
};

TEST(AdsrCore, LinearCurveWalksAllStagesInStraightLinesWithOneBlockPulses) {
    AdsrRig rig(0.01f, 0.02f, 4.0f, 0.04f, -5.0f);
    // Stage lengths in blocks, left fractional: 20.05, 40.09 and 80.18. On the linear curve these
    // are the times for a full 10 V, so a shorter distance takes proportionally less.
    const float nAttack = 0.01f * kRate / kBlock, nDecay = 0.02f * kRate / kBlock, nRelease = 0.04f * kRate / kBlock;

    rig.dsp.gate.value = 10.0f;
    std::vector<AdsrRig::Frame> f = rig.Steps(200);
    size_t i = 0;
    // Ends at the first block that reaches the peak. The straight line would stand at 20 * 10 /
    // 20.05 = 9.98 V after 20 blocks and at 10.48 V after 21, so the 21st block must both clamp to
    // 10 V and raise the end-of-attack pulse.
    for (; f[i].env < 10.0f; ++i) {
        EXPECT_NEAR(f[i].env, float(i + 1) * 10.0f / nAttack, 1e-3f) << i;
        EXPECT_EQ(f[i].eoa, 0.0f);
        EXPECT_FLOAT_EQ(f[i].inv, 10.0f - f[i].env);
    }
    EXPECT_EQ(i + 1, size_t(std::ceil(nAttack)));
    EXPECT_EQ(f[i].env, 10.0f);   // ends on the peak, not past it
    EXPECT_EQ(f[i].eoa, 10.0f);

    const size_t decayStart = i;
    // Counts from the peak block, which itself covers no decay. Falling 6 V takes 0.6 * 40.09 =
    // 24.05 blocks, so the 25th block lands on the sustain level and carries the end-of-decay
    // pulse.
    for (++i; f[i].eod == 0.0f; ++i) EXPECT_NEAR(f[i].env, 10.0f - float(i - decayStart) * 10.0f / nDecay, 1e-3f);
    EXPECT_EQ(f[i].env, 4.0f);   // lands on the sustain level
    EXPECT_EQ(f[i + 1].eod, 0.0f);
    for (size_t k = i; k < f.size(); ++k) EXPECT_EQ(f[k].env, 4.0f);

    rig.dsp.gate.value = 0.0f;
    f = rig.Steps(200);
    for (i = 0; f[i].eor == 0.0f; ++i) EXPECT_NEAR(f[i].env, 4.0f - float(i + 1) * 10.0f / nRelease, 1e-3f);
    EXPECT_EQ(f[i].env, 0.0f);
    // The release slope is 10 V per release time, so from 4 V it needs 0.4 of that time: 32.07
    // blocks, rounded up to 33.
    EXPECT_EQ(i + 1, size_t(std::ceil(0.4f * nRelease)));
    for (++i; i < f.size(); ++i) {
        EXPECT_EQ(f[i].env, 0.0f);
        EXPECT_EQ(f[i].eor, 0.0f);
    }
}

TEST(AdsrCore, ExponentialCurveReachesPeakAfterAttackTimeAndEndsReleaseAtOnePercent) {
    // Sustain sits at the peak, so the decay has no distance to cover and the release starts from
    // a full 10 V. That makes the 1 % mark 0.1 V.
    AdsrRig rig(0.1f, 0.1f, 10.0f, 0.1f, 5.0f);
    const float n = 0.1f * kRate / kBlock;
    rig.dsp.gate.value = 10.0f;
    std::vector<AdsrRig::Frame> f = rig.Steps(400);
    size_t peak = 0;
    while (f[peak].eoa == 0.0f) ++peak;
    EXPECT_NEAR(float(peak + 1), n, 1.0f);
    EXPECT_EQ(f[peak].env, 10.0f);

    rig.dsp.gate.value = 0.0f;
    f = rig.Steps(400);
    size_t end = 0;
    while (f[end].eor == 0.0f) ++end;
    EXPECT_NEAR(float(end + 1), n, 1.5f);   // 1 % of 10 V is left after the release time
    // The pair pins the pulse to the first block at or below 0.1 V; the block before it must still
    // be above.
    EXPECT_LE(f[end].env, 0.1f);
    EXPECT_GT(f[end - 1].env, 0.1f);
}

TEST(AdsrCore, GateIsHighFromTwoVolts) {
    struct Case {
        float gate;
        bool starts;
    };
    // Covers both sides of the threshold: exactly 2 V counts as high and 1.99 V does not. Three
    // blocks suffice, since the 10 ms attack lasts 20 and a started envelope has already left 0 V.
    for (const Case& c : {Case{2.0f, true}, Case{1.99f, false}, Case{-10.0f, false}}) {
        SCOPED_TRACE(c.gate);
        AdsrRig rig(0.01f, 1.0f, 5.0f, 1.0f, 5.0f);
        rig.dsp.gate.value = c.gate;
        EXPECT_EQ(rig.Steps(3).back().env > 0.0f, c.starts);
    }
}

TEST(AdsrCore, TriggerWithGatesLowRunsOnceWithoutSustain) {
    AdsrRig rig(0.01f, 0.02f, 5.0f, 0.02f, 5.0f);
    // The trigger is high for a single block and both gates stay low, so nothing can hold the
    // envelope at its sustain level afterwards.
    rig.dsp.trigger.value = 10.0f;
    rig.Step();
    rig.dsp.trigger.value = 0.0f;
    std::vector<AdsrRig::Frame> f = rig.Steps(300);

    // Collects the positions of the pulses over 300 blocks, about 0.15 s. Attack, decay and
    // release together take about 100, so a second run would show up as a second entry.
    std::vector<size_t> eod, eor;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i].eod == 10.0f) eod.push_back(i);
        if (f[i].eor == 10.0f) eor.push_back(i);
    }
    ASSERT_EQ(eod.size(), 1u);
    ASSERT_EQ(eor.size(), 1u);
    EXPECT_LT(eod[0], eor[0]);
    // Straight on from the decay's end into the release: the value keeps falling below sustain.
    EXPECT_LT(f[eod[0] + 5].env, f[eod[0]].env);
    // An envelope that wrongly sustained would still read 5 V here. With 1 % left after a release
    // of 40 blocks, five blocks bring 5 V down to about 2.8 V.
    EXPECT_LT(f[eod[0] + 5].env, 4.5f);
    EXPECT_EQ(f.back().env, 0.0f);
}

TEST(AdsrCore, RetriggersAndGateCombinations) {
    struct Case {
        const char* name;
        std::function<void(qc4::ADSR&)> change;   // applied once the envelope sustains
        bool restarts;                             // the next block runs a new attack
        bool releases;
    };
    // The first case changes both gates between the same two blocks: the envelope sees one gate
    // that never went low, so it neither releases nor restarts. A second gate rising over a held
    // one is no new start either, while a trigger is.
    const Case cases[] = {
        {"gate falls while the manual gate rises", [](qc4::ADSR& d) { d.gate.value = 0.0f; d.manualGate.value = 10.0f; },
         false, false},
        {"trigger while the gate is held", [](qc4::ADSR& d) { d.trigger.value = 10.0f; }, true, false},
        {"manual gate rises while the gate is held", [](qc4::ADSR& d) { d.manualGate.value = 10.0f; }, false, false},
        {"gate falls", [](qc4::ADSR& d) { d.gate.value = 0.0f; }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdsrRig rig(0.01f, 0.01f, 5.0f, 0.5f, 5.0f);
        rig.dsp.gate.value = 10.0f;
        const float sustained = rig.Steps(200).back().env;
        ASSERT_NEAR(sustained, 5.0f, 1e-3f);
        c.change(rig.dsp);
        const AdsrRig::Frame next = rig.Step();
        // Lowered after the one block that saw it rise, so that the 200 blocks that follow run
        // without it.
        rig.dsp.trigger.value = 0.0f;
        EXPECT_EQ(rig.dsp.stage == qc4::ADSR::kAttack, c.restarts);
        EXPECT_EQ(rig.dsp.stage == qc4::ADSR::kRelease, c.releases);
        if (c.restarts) {
            // From the present output, upwards.
            EXPECT_GT(next.env, sustained);
            // Together with the check above this rules out a restart from 0 V and a jump to the
            // peak: the new attack has to climb from the sustained 5 V by less than 1 V in its
            // first block.
            EXPECT_LT(next.env, sustained + 1.0f);
            const std::vector<AdsrRig::Frame> after = rig.Steps(200);
            EXPECT_NEAR(after.back().env, 5.0f, 1e-3f);   // and sustains again
        } else if (!c.releases) {
            EXPECT_NEAR(next.env, sustained, 1e-3f);
        }
    }
}

TEST(AdsrCore, ResetAndWakeStartFromZero) {
    struct Case {
        const char* name;
        bool gateHeld;
        bool wake;   // a Reset of the instance instead of the reset input
        bool expectAttack;
    };
    const Case cases[] = {
        {"reset input, gate held", true, false, true},
        {"reset input, gate low", false, false, false},
        {"wake, gate held", true, true, true},
        {"wake, gate low", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The slow straight attack makes the first block after a reset easy to tell apart: 0.05 s
        // is 100.2 blocks, so one step from zero is 0.0998 V, far from the 5 V held before.
        AdsrRig rig(0.05f, 0.01f, 5.0f, 1.0f, -5.0f);
        rig.dsp.gate.value = 10.0f;
        rig.Steps(200);
        // Three blocks of a 1 s release take off only about 0.015 V, so the output is still near 5
        // V when the reset comes. From an output already at 0 V the low-gate cases would prove
        // nothing.
        if (!c.gateHeld) {
            rig.dsp.gate.value = 0.0f;
            rig.Steps(3);
            ASSERT_GT(rig.dsp.envelope.Get(), 1.0f);   // releasing slowly
        }
        if (c.wake)
            rig.dsp.Reset();
        else
            rig.dsp.reset.value = 10.0f;
        const AdsrRig::Frame f = rig.Step();
        // A reset clears the output but does not need the gate to rise again: a gate still held
        // starts a new attack within the same block, and a low one leaves the envelope idle.
        if (c.expectAttack) {
            EXPECT_EQ(rig.dsp.stage, qc4::ADSR::kAttack);
            EXPECT_NEAR(f.env, 10.0f / (0.05f * kRate / kBlock), 1e-4f);   // one linear step from 0
        } else {
            EXPECT_EQ(rig.dsp.stage, qc4::ADSR::kIdle);
            EXPECT_EQ(f.env, 0.0f);
        }
    }
}

TEST(AdsrCore, RaisedSustainIsFollowedWithTheDecayTimeAndHeld) {
    AdsrRig rig(0.01f, 0.05f, 2.0f, 1.0f, -5.0f);
    rig.dsp.gate.value = 10.0f;
    ASSERT_EQ(rig.Steps(200).back().env, 2.0f);
    rig.dsp.sustain.value = 6.0f;
    const std::vector<AdsrRig::Frame> f = rig.Steps(200);
    // One block of a 0.05 s stage at 10 V per stage time, 0.0998 V. Raising sustain from 2 V to 6
    // V therefore takes 41 blocks, well inside the 200 that run, and the last step must stop at 6
    // V instead of passing it.
    const float step = 10.0f / (0.05f * kRate / kBlock);
    EXPECT_NEAR(f[0].env, 2.0f + step, 1e-4f);
    EXPECT_EQ(f.back().env, 6.0f);
    for (const AdsrRig::Frame& x : f) EXPECT_LE(x.env, 6.0f);
}

using AdsrModuleTest = EnvelopePatch;

TEST_F(AdsrModuleTest, LevelInputsSetThePeak) {
    struct Case {
        const char* type;
        const char* input;
        float volts;
        float peak;
    };
    // Velocity multiplies the 10 V peak by the curve tested above, down to its floor. Dynamics
    // doubles it per volt: 1 V gives 20 V, and 20 V would give a gain of 2^20 but for the limit.
    const Case cases[] = {
        {"ADSRv2", "inVelocity", 0.0f, 10.0f},          {"ADSRv2", "inVelocity", 5.0f, 39.377f},
        {"ADSRv2", "inVelocity", -4.0f, 0.45156f},      {"ADSRv2", "inVelocity", -30.0f, 3.51095e-16f},
        {"MicroADSR", "inVelocity", 5.0f, 39.377f},     {"ADSR", "inDynamics", 1.0f, 20.0f},
        {"ADSR", "inDynamics", 20.0f, 10000.0f},  // the dynamics gain stops at 1000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.input + " " + std::to_string(c.volts));
        Module* m = Create(c.type);
        // The exponential attack ends on its target (a linear one climbs 10 V per attack time).
        m->SetInputValue("inAttack", -8.0f);
        m->SetInputValue(c.input, c.volts);
        m->SetInputValue("inGate", 10.0f);
        float peak = 0.0f;
        // An attack input of -8 is 2^-8 s, or 7.8 blocks, so the peak falls well inside these 100
        // blocks. The loop keeps the highest value because the decay has begun by the end.
        for (size_t b = 0; b < 100; ++b) {
            Run(1);
            peak = std::max(peak, Out(m, "outEnvelope"));
        }
        EXPECT_NEAR(peak, c.peak, c.peak * 1e-4f);
        // The LED port has its own limit: it stays within 10 V even where the envelope itself goes
        // to 39 V or 10,000 V.
        EXPECT_LE(Out(m, "outEnvelopeLed"), 10.0f);
    }
}

TEST_F(AdsrModuleTest, CurrentTypeFollowsTheLevelWhileThePredecessorLatchesIt) {
    struct Case {
        const char* type;
        const char* input;
        float volts;
        float factor;
        bool tracks;
    };
    // At 5 V of velocity the tracking type moves from 5 V to 5 * 3.9377 = 19.7 V while it
    // sustains. The other keeps the gain taken at its start, so its 5 V turns into 10 V only after
    // a new start.
    const Case cases[] = {{"ADSRv2", "inVelocity", 5.0f, 3.9377f, true}, {"ADSR", "inDynamics", 1.0f, 2.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Module* m = Create(c.type);
        m->SetInputValue("inGate", 10.0f);
        Run(BlocksFor(5.0));
        ASSERT_NEAR(Out(m, "outEnvelope"), 5.0f, 1e-3f);

        m->SetInputValue(c.input, c.volts);
        Run(1);
        EXPECT_NEAR(Out(m, "outEnvelope"), c.tracks ? 5.0f * c.factor : 5.0f, 1e-3f);

        // A new start takes the level in either case.
        m->SetInputValue("inGate", 0.0f);
        // The gate must be low for a whole block. Set to 0 V and back without one, it would look
        // held throughout, and no new start would take the level.
        Run(1);
        m->SetInputValue("inGate", 10.0f);
        Run(BlocksFor(5.0));
        EXPECT_NEAR(Out(m, "outEnvelope"), 5.0f * c.factor, 1e-3f);
    }
}

// ============================================================================================
// Every module type: ports, start values, former names
// ============================================================================================

using EnvelopeTypesTest = EnvelopePatch;

TEST_F(EnvelopeTypesTest, EachTypeDeclaresItsOwnPorts) {
    struct Case {
        const char* type;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // The absent lists matter as much as the present ones: velocity and dynamics belong to
    // different types, and MicroADSR has neither the reset input nor the inverted and end-of-stage
    // outputs.
    const Case cases[] = {
        {"ADSRv2", {"inVelocity", "inReset", "outEnvelopeInv", "outEndOfReleaseLed"}, {"inDynamics"}},
        {"ADSR", {"inDynamics", "inReset", "outEnvelopeInv", "outEndOfReleaseLed"}, {"inVelocity"}},
        {"MicroADSR", {"inVelocity", "outEnvelopeLed"}, {"inDynamics", "inReset", "outEnvelopeInv", "outEndOfAttack"}},
        {"LFO", {"inFrequency", "inAmplitude", "outStartOfCycle", "outStartOfCycleLed"}, {}},
        {"EightSegmentEnvelopeModule", {"inTime8", "inShape8", "inLevel8", "outActiveLed8", "outCurrentLed8"}, {}},
        {"PluckEnvelope", {"inPluckTime2", "inVelocityAmount2", "inLogExp2", "outPluck2", "inManualTrig"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Module* m = Create(c.type);
        for (const char* n : c.present) EXPECT_TRUE(m->HasIOName(n)) << n;
        for (const char* n : c.absent) EXPECT_FALSE(m->HasIOName(n)) << n;
    }
}

TEST_F(EnvelopeTypesTest, NewModulesStartAtTheirOwnValues) {
    struct Case {
        const char* type;
        const char* input;
        float value;
    };
    // Times are log2 of seconds: -5.0588937 is 0.03 s and 2.321928 is 5 s. Mode 2 holds at segment
    // 3, since the sustain modes count from 0. The comparison is exact, so a start value must keep
    // all its digits.
    const Case cases[] = {
        {"ADSRv2", "inAttack", -5.0588937f},
        {"ADSRv2", "inSustain", 5.0f},
        {"ADSR", "inAttack", -5.0588937f},
        {"MicroADSR", "inSustain", 5.0f},
        {"EightSegmentEnvelopeModule", "inMode", 2.0f},
        {"EightSegmentEnvelopeModule", "inLength", 4.0f},
        {"EightSegmentEnvelopeModule", "inTime3", 2.321928f},
        {"EightSegmentEnvelopeModule", "inLevel2", 5.0f},
        {"PluckEnvelope", "inVelocityAmount2", 5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.input);
        Module* m = Create(c.type);
        EXPECT_EQ(m->GetInputValue(c.input), c.value);
    }
    // The start value is not the default a knob reset restores.
    EXPECT_EQ(Create("EightSegmentEnvelopeModule")->FindCVInput("inMode")->defaultValue, -2.0f);
}

TEST_F(EnvelopeTypesTest, FormerNamesLoadOntoTheirSuccessors) {
    struct Case {
        const char* type;
        const char* former;
        const char* current;
    };
    const Case cases[] = {
        {"MicroADSR", "inDynamics", "inVelocity"},
        {"EightSegmentEnvelopeModule", "inDynamics", "inVelocity"},
        {"PluckEnvelope", "inDynamics", "inVelocity"},
        {"PluckEnvelope", "inMix", "inMixBalance"},
        {"PluckEnvelope", "inPluck1", "inPluckTime1"},
        {"PluckEnvelope", "inPluck2", "inPluckTime2"},
        {"PluckEnvelope", "outMix", "outEnvelope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.former);
        Module* m = Create(c.type);
        EXPECT_EQ(m->UpdateIOName(c.former), c.current);
        // A renamed output carries no saved value, so "outMix" is done once its new name has been
        // checked.
        if (!m->HasCVInput(c.current)) continue;
        Module::UserValues saved = m->SaveUserValues();
        // Takes the current name out of the saved values, so the number can reach the input only
        // through its former name. In the list that replaces it, element 0 is the knob value and
        // element 1 the first modulation amount.
        saved.cvInputs.erase(c.current);
        saved.cvInputs[c.former] = {-1.25f, 0.5f};
        EXPECT_EQ(m->LoadUserValues(saved), Module::kLoadGood);
        EXPECT_EQ(m->GetInputValue(c.current), -1.25f);
        EXPECT_EQ(m->FindCVInput(c.current)->GetModulationAmount(0), 0.5f);
    }
}

// ============================================================================================
// LFO
// ============================================================================================

// Triangle fold by repeated reflection, as the width was once folded (bounded here).
float ReflectByLoop(float w) {
    // Each pass maps w to |2 - w|, for example 5.3 to 3.3 to 1.3 to 0.7, so inputs up to 20 in
    // size need about ten passes. The limit of 1000 ends the loop for infinity, which never comes
    // into range.
    for (int i = 0; i < 1000 && (w < 0.0f || w > 1.0f); ++i) {
        if (w > 1.0f) w = 2.0f - w;
        w = std::fabs(w);
    }
    return w;
}

TEST(LfoPulseWidth, FoldsIntoTheCycleForAnyInput) {
    // Identical to repeated reflection wherever that ends.
    for (float w = -20.0f; w <= 20.0f; w += 0.001953125f * 3.0f) {
        // Exact equality is wanted here, not closeness. The step of 3/512 is held without
        // rounding, so the walk lands on whole numbers, where the fold turns; the second check,
        // 0.001 further on, covers values off that grid.
        ASSERT_EQ(qc4::LFO::FoldPulseWidth(w), ReflectByLoop(w)) << w;
        ASSERT_EQ(qc4::LFO::FoldPulseWidth(w + 1e-3f), ReflectByLoop(w + 1e-3f)) << w;
    }
    struct Case {
        float in;
        float out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Whole numbers fold to 0 when even and to 1 when odd. Floats as large as 1e30 or 3e9 are all
    // even, hence 0, while 1000001 is odd and gives 1. Infinities and NaN have no place in the
    // cycle and take the middle.
    const Case cases[] = {
        {1.2f, 0.8f}, {-0.3f, 0.3f}, {1e30f, 0.0f}, {-3e9f, 0.0f}, {1000001.0f, 1.0f},
        {inf, 0.5f},  {-inf, 0.5f},  {std::numeric_limits<float>::quiet_NaN(), 0.5f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(qc4::LFO::FoldPulseWidth(c.in), c.out) << c.in;
}

// An LFO driven through its DSP inputs.
struct LfoRig {
    struct Frame {
        float sine, triangle, rectangle, soc;
    };
    qc4::LFO dsp{kRate};
    // The outputs show the phase at the start of the block: the first frame is at phase 0 and
    // frame b at b * kDt times the frequency. The phase field has already moved on by one step
    // afterwards.
    Frame Step() {
        dsp.Process(kBlock);
        return {dsp.sine.Get(), dsp.triangle.Get(), dsp.rectangle.Get(), dsp.startOfCycle.Get()};
    }
    std::vector<Frame> Steps(size_t n) {
        std::vector<Frame> v;
        for (size_t i = 0; i < n; ++i) v.push_back(Step());
        return v;
    }
};

TEST(LfoCore, DefaultsGiveFullScaleWaveformsAtOneHertz) {
    LfoRig rig;
    const std::vector<LfoRig::Frame> f = rig.Steps(BlocksFor(1.0));
    const float twoPi = 6.2831853f;
    for (size_t b = 0; b < f.size(); ++b) {
        const float p = std::fmod(float(b) * kDt, 1.0f);
        SCOPED_TRACE(b);
        ASSERT_NEAR(f[b].sine, 5.0f * std::cos(twoPi * p), 2e-3f);
        ASSERT_NEAR(f[b].triangle, p <= 0.5f ? 5.0f - 20.0f * p : 20.0f * p - 15.0f, 2e-3f);
        // Leaves out two blocks either side of the half cycle, where rounding of the phase decides
        // on which block the rectangle falls.
        if (std::fabs(p - 0.5f) > 2.0f * kDt) {
            ASSERT_EQ(f[b].rectangle, p < 0.5f ? 5.0f : -5.0f);
        }
        // The 2005 blocks end at phase 0.9997, just short of the wrap, so the start pulse of block
        // 0 is the only one expected.
        ASSERT_EQ(f[b].soc, b == 0 ? 10.0f : 0.0f);
    }
}

TEST(LfoCore, PulseWidthBeyondTheRangeIsReflected) {
    struct Case {
        float width;
        float actsAs;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Ten volts of width are one whole cycle, so 12 V folds back to 8 V. 25 V is 2.5 cycles, which
    // folds to 0.5 and acts as 5 V; infinity acts as 5 V too.
    for (const Case& c : {Case{12.0f, 8.0f}, Case{-3.0f, 3.0f}, Case{25.0f, 5.0f}, Case{inf, 5.0f}}) {
        SCOPED_TRACE(c.width);
        LfoRig a, b;
        a.dsp.frequency.value = b.dsp.frequency.value = std::log2(3.0f);
        a.dsp.pulseWidth.value = c.width;
        b.dsp.pulseWidth.value = c.actsAs;
        for (size_t i = 0; i < 300; ++i) {
            const LfoRig::Frame x = a.Step(), y = b.Step();
            ASSERT_NEAR(x.sine, y.sine, 1e-4f) << i;
            ASSERT_NEAR(x.triangle, y.triangle, 1e-4f) << i;
            ASSERT_EQ(x.rectangle, y.rectangle) << i;
        }
    }
}

TEST(LfoCore, RectangleNeverShorterThanTwoMilliseconds) {
    struct Case {
        float width;
        float highSeconds;
    };
    // Width 0 would give no high part and width 10 no low part. At 30 Hz the cycle lasts 33.3 ms,
    // so the limits are 2 ms high in one case and 31.3 ms in the other.
    for (const Case& c : {Case{0.0f, 0.002f}, Case{10.0f, 1.0f / 30.0f - 0.002f}}) {
        SCOPED_TRACE(c.width);
        LfoRig rig;
        rig.dsp.frequency.value = std::log2(30.0f);
        rig.dsp.pulseWidth.value = c.width;
        const std::vector<LfoRig::Frame> f = rig.Steps(BlocksFor(1.0));
        size_t high = 0;
        for (const LfoRig::Frame& x : f) high += x.rectangle > 0.0f;
        // About 30 cycles a second, each high for highSeconds.
        EXPECT_NEAR(float(high) * kDt, 30.0f * c.highSeconds, 30.0f * kDt);
    }
}

TEST(LfoCore, AmplitudeScalesAndIsLimitedToTenVolts) {
    struct Case {
        float amplitude;
        float peak;
    };
    // The peak is half the amplitude input: 5 V gives 2.5 V, and 30 V would give 15 V but for the
    // limit. A negative amplitude is limited in size the same way.
    for (const Case& c : {Case{0.0f, 0.0f}, Case{5.0f, 2.5f}, Case{30.0f, 10.0f}, Case{-30.0f, 10.0f}}) {
        SCOPED_TRACE(c.amplitude);
        LfoRig rig;
        rig.dsp.amplitude.value = c.amplitude;
        float peak = 0.0f;
        for (const LfoRig::Frame& x : rig.Steps(BlocksFor(1.0)))
            peak = std::max({peak, std::fabs(x.sine), std::fabs(x.triangle), std::fabs(x.rectangle)});
        EXPECT_NEAR(peak, c.peak, 1e-4f);
    }
}

TEST(LfoCore, StartOfCycleFollowsTheUnshiftedPhaseWhenTheOffsetMoves) {
    LfoRig plain, shifted;
    plain.dsp.frequency.value = shifted.dsp.frequency.value = 3.0f;   // 8 Hz
    const size_t moveAt = 77;
    std::vector<size_t> pulses;
    for (size_t b = 0; b < BlocksFor(4.0); ++b) {
        // Block 77 lies about a third into a cycle of 250.6 blocks. If the pulse followed the
        // shifted phase, the two LFOs would pulse on different blocks from here on.
        if (b == moveAt) shifted.dsp.phaseOffset.value = 5.0f;
        const LfoRig::Frame x = plain.Step(), y = shifted.Step();
        ASSERT_EQ(x.soc, y.soc) << b;
        if (x.soc == 10.0f) pulses.push_back(b);
        if (b >= moveAt) {
            ASSERT_NEAR(y.sine, -x.sine, 2e-3f) << b;   // half a cycle apart
        }
    }
    // One pulse per cycle, in the block after the wrap.
    const float period = 1.0f / (8.0f * kDt);
    ASSERT_GE(pulses.size(), 30u);
    EXPECT_EQ(pulses[0], 0u);
    // Gaps are whole blocks while the period is 250.57, so they vary between neighbouring counts.
    // A missed or doubled pulse would be off by far more than the one block allowed.
    for (size_t i = 1; i < pulses.size(); ++i) EXPECT_NEAR(float(pulses[i] - pulses[i - 1]), period, 1.0f) << i;
}

TEST(LfoCore, ResetRestartsAtTheOffsetWithAPulse) {
    struct Case {
        const char* name;
        std::function<void(qc4::LFO&)> reset;
    };
    const Case cases[] = {
        {"reset input", [](qc4::LFO& d) { d.reset.value = 10.0f; }},
        {"wake", [](qc4::LFO& d) { d.Reset(); }},
        {"sample-rate change", [](qc4::LFO& d) { d.SetSampleRate(48000.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LfoRig rig;
        rig.dsp.phaseOffset.value = 2.5f;   // a quarter cycle
        // 123 blocks at 1 Hz are about 0.06 of a cycle, so the LFO is away from its start and past
        // its first pulse when the reset arrives.
        rig.Steps(123);
        c.reset(rig.dsp);
        const LfoRig::Frame f = rig.Step();
        EXPECT_EQ(f.soc, 10.0f);
        EXPECT_NEAR(f.sine, 0.0f, 1e-4f);   // cos at a quarter cycle
        // The reset input is still at 10 V in this block. No second pulse may come, so the input
        // acts when it rises and not while it is held.
        EXPECT_EQ(rig.Step().soc, 0.0f);
    }
}

TEST(LfoCore, RandomPeaksStayInRangeAndEveryCycleStartsWhereTheLastEnded) {
    struct Case {
        float random;
        bool varies;
    };
    for (const Case& c : {Case{10.0f, true}, Case{0.0f, false}}) {
        SCOPED_TRACE(c.random);
        // The seed is fixed before the LFO is built and cleared right after, so the random peaks
        // repeat from run to run and the fixed seed does not reach what later tests build.
        kiv::SetRandomSeedForTesting(1234);
        LfoRig rig;
        kiv::ClearRandomSeedForTesting();
        rig.dsp.frequency.value = 2.0f;   // 4 Hz
        rig.dsp.random.value = c.random;
        const std::vector<LfoRig::Frame> f = rig.Steps(BlocksFor(5.0));
        // The steepest a half cosine from +5 V to -5 V gets in one block, plus rounding.
        const float maxStep = 5.0f * 6.2831853f * 4.0f * kDt * 1.01f;
        float lowestPeak = 10.0f;
        for (size_t b = 1; b < f.size(); ++b) {
            ASSERT_LE(std::fabs(f[b].sine), 5.0f + 1e-4f) << b;
            // The limit is about 0.063 V per block. A cycle that began at its new random peak
            // instead of at the last value would jump by more than that and fail here.
            ASSERT_LE(std::fabs(f[b].sine - f[b - 1].sine), maxStep) << b;
            ASSERT_LE(std::fabs(f[b].triangle - f[b - 1].triangle), maxStep) << b;
            // The rectangle stands at plus or minus the current peak, so its size shows the peak
            // of each cycle directly. About 20 cycles run, enough for one below 4 V when the peaks
            // are random.
            lowestPeak = std::min(lowestPeak, std::fabs(f[b].rectangle));
        }
        if (c.varies)
            EXPECT_LT(lowestPeak, 4.0f);
        else
            EXPECT_EQ(lowestPeak, 5.0f);
    }
}

using LfoModuleTest = EnvelopePatch;

TEST_F(LfoModuleTest, FrequencyIsLimitedToHalfTheBlockRate) {
    struct Case {
        float input;
        float hertz;
    };
    const float limit = 0.5f * kRate / float(kBlock);   // 1002.27 Hz
    EXPECT_NEAR(limit, 1002.27f, 0.01f);
    // The input is log2 of hertz: 9 is 512 Hz and -3 is 0.125 Hz. 11 would be 2048 Hz, more than
    // one cycle per block, and is cut to the limit.
    for (const Case& c : {Case{11.0f, limit}, Case{9.0f, 512.0f}, Case{-3.0f, 0.125f}}) {
        SCOPED_TRACE(c.input);
        Module* m = Create("LFO");
        m->SetInputValue("inFrequency", c.input);
        Run(1);
        // After one block the phase holds exactly one step, which makes the frequency readable
        // without timing a cycle: 0.5 at the limit and 0.2554 at 512 Hz.
        EXPECT_NEAR(static_cast<qc4::LFO*>(m->GetDSP())->phase, c.hertz * kDt, 1e-6f);
    }
    // At the limit the sine alternates between its peaks.
    Module* m = Create("LFO");
    m->SetInputValue("inFrequency", 11.0f);
    for (size_t b = 0; b < 8; ++b) {
        Run(1);
        EXPECT_NEAR(Out(m, "outSine"), b % 2 ? -5.0f : 5.0f, 1e-4f) << b;
    }
}

// ============================================================================================
// Eight-segment envelope
// ============================================================================================

using EightSegmentModuleTest = EnvelopePatch;

TEST_F(EightSegmentModuleTest, DefaultsRiseFallSustainAndRelease) {
    Module* m = Create("EightSegmentEnvelopeModule");
    const double releaseAt = 8.0;
    // The ideal curve of the start values: 0.1 s up to 10 V, 0.5 s down to 5 V, 5 s down to 1 V,
    // held there while the gate is high, then 0.25 s down to 0 V.
    auto expected = [&](double t) {
        if (t <= 0.1) return 100.0 * t;
        if (t <= 0.6) return 10.0 - 10.0 * (t - 0.1);
        if (t <= 5.6) return 5.0 - 0.8 * (t - 0.6);
        if (t <= releaseAt) return 1.0;
        if (t <= releaseAt + 0.25) return 1.0 - 4.0 * (t - releaseAt);
        return 0.0;
    };
    m->SetInputValue("inGate", 10.0f);
    const size_t total = BlocksFor(releaseAt + 1.0);
    size_t b = 0;
    for (; b < total; ++b) {
        if (b == BlocksFor(releaseAt)) m->SetInputValue("inGate", 0.0f);
        Run(1);
        // The envelope gives the value at the end of its block, so block b belongs to time (b + 1)
        // * kDt. Using b alone would use up the whole tolerance on the steep first segment.
        const double t = double(b + 1) * kDt;
        // Within one block's travel of the ideal curve (100 V/s at most).
        ASSERT_NEAR(Out(m, "outEnvelope"), expected(t), 0.051) << "t=" << t;
    }
    EXPECT_EQ(Out(m, "outEnvelope"), 0.0f);
    EXPECT_EQ(Out(m, "outActiveLed4"), 10.0f);
    EXPECT_LT(Out(m, "outActiveLed5"), 0.0001f);
    EXPECT_LT(Out(m, "outCurrentLed4"), 10.0f);   // no segment is running now
}

// An eight-segment envelope driven through its DSP inputs.
struct SegmentRig {
    qc4::MultiSegmentEnvelopeModule<8> dsp{kRate};

    // Times in seconds; 0 gives the shortest (instantaneous) time.
    SegmentRig(std::vector<float> seconds, std::vector<float> levels, float mode) {
        // Segments beyond the given lists get 1 s and 0 V. They lie past the length set below, so
        // they do not run. A time of 0 has no finite logarithm, so it is written as a fixed input
        // that the envelope treats as instantaneous.
        for (size_t i = 0; i < 8; ++i) {
            const float s = i < seconds.size() ? seconds[i] : 1.0f;
            dsp.times[i].value = s > 0.0f ? std::log2(s) : -7.6730027f;
            dsp.levels[i].value = i < levels.size() ? levels[i] : 0.0f;
        }
        dsp.length.value = float(std::max<size_t>(seconds.size(), 1));
        dsp.mode.value = mode;
    }
    float Step() {
        dsp.Process(kBlock);
        return dsp.envelope.Get();
    }
    std::vector<float> Steps(size_t n) {
        std::vector<float> v;
        for (size_t i = 0; i < n; ++i) v.push_back(Step());
        return v;
    }
};

// Negative modes have no sustain: -2 runs the chain once and -1 repeats it. Modes from 0 up hold
// at a segment counted from 0, so Sus(3) is 2.
constexpr float kFull = -2.0f, kLoop = -1.0f;
float Sus(int segment) { return float(segment - 1); }

TEST(EightSegmentCore, ChainEndsAndReleases) {
    struct Case {
        const char* name;
        std::vector<float> seconds, levels;
        float mode;
        double releaseAt;   // seconds; negative: never
        std::vector<std::pair<double, float>> checks;   // time, value
    };
    // In the third case the gate falls at 0.05 s with 5 V reached. Segment 4 then starts from
    // there and falls to 0 V in 0.1 s, so 0.1 s reads 2.5 V and 0.16 s reads 0 V. In the last case
    // three instantaneous segments leave 8 V, and the fourth has already run for one block.
    const Case cases[] = {
        {"full mode drops to 0 after the last segment",
         {0.1f, 0.1f}, {10.0f, 5.0f}, kFull, -1.0,
         {{0.05, 5.0f}, {0.195, 5.2f}, {0.21, 0.0f}, {1.0, 0.0f}}},
        {"sustain beyond the length holds the last segment, and its release ends at once",
         {0.1f, 0.1f}, {10.0f, 5.0f}, Sus(5), 1.0,
         {{0.15, 7.5f}, {0.9, 5.0f}, {1.001, 0.0f}}},
        {"a gate released before the sustain segment jumps past it from the present value",
         {0.1f, 0.1f, 0.1f, 0.1f}, {10.0f, 10.0f, 10.0f, 0.0f}, Sus(3), 0.05,
         {{0.05, 5.0f}, {0.1, 2.5f}, {0.16, 0.0f}}},
        {"several instantaneous segments pass in one block",
         {0.0f, 0.0f, 0.0f, 0.1f}, {10.0f, 2.0f, 8.0f, 0.0f}, kFull, -1.0,
         {{kDt, 8.0f * (1.0f - kDt / 0.1f)}, {0.05, 4.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentRig rig(c.seconds, c.levels, c.mode);
        rig.dsp.gate.value = 10.0f;
        std::vector<float> out;
        for (size_t b = 0; b < BlocksFor(2.0); ++b) {
            if (c.releaseAt >= 0.0 && b == BlocksFor(c.releaseAt)) rig.dsp.gate.value = 0.0f;
            out.push_back(rig.Step());
        }
        for (const auto& check : c.checks) {
            // Turns a time into the index of the block ending nearest to it: kDt gives index 0 and
            // 0.05 s gives 99. A check time must therefore be at least about one block.
            const size_t b = size_t(std::lround(check.first / kDt)) - 1;
            EXPECT_NEAR(out[b], check.second, 0.06f) << "t=" << check.first;
        }
    }
}

TEST(EightSegmentCore, LoopStartedByTriggerRunsFreeAndByGateOnlyWhileHeld) {
    struct Case {
        const char* name;
        bool byTrigger;
        bool loopsAfterGateLow;
    };
    for (const Case& c : {Case{"trigger", true, true}, Case{"gate", false, false}}) {
        SCOPED_TRACE(c.name);
        SegmentRig rig({0.1f, 0.1f}, {10.0f, 6.0f}, kLoop);
        if (c.byTrigger)
            rig.dsp.trigger.value = 10.0f;
        else
            rig.dsp.gate.value = 10.0f;
        std::vector<float> out = rig.Steps(BlocksFor(1.05));
        rig.dsp.trigger.value = 0.0f;
        rig.dsp.gate.value = 0.0f;
        const std::vector<float> after = rig.Steps(BlocksFor(1.05));
        out.insert(out.end(), after.begin(), after.end());

        // Cycles of 0.2 s, each from 0 V: a drop from 6 V to about 0 V ends one.
        size_t drops = 0;
        for (size_t b = 1; b < out.size(); ++b) {
            // Within a cycle the steepest fall is 4 V in 0.1 s, about 0.02 V per block. A fall of
            // more than 2 V in one block can only be the return to 0 V.
            if (out[b] < out[b - 1] - 2.0f) {
                ++drops;
                EXPECT_LT(out[b], 0.3f) << b;
            }
        }
        // Released at 1.05 s, the gated loop finishes its cycle at 1.2 s and stops.
        EXPECT_EQ(drops, c.loopsAfterGateLow ? 10u : 6u);
        EXPECT_EQ(out.back() != 0.0f, c.loopsAfterGateLow);
    }
}

TEST(EightSegmentCore, RatiosScaleRisingAndFallingSegmentsOnly) {
    struct Case {
        const char* name;
        float up, down;
        std::vector<double> expected;   // seconds until each of the three segments ended
    };
    // A ratio acts as a power of two on the time: 1 doubles the rising segment to 0.2 s and -1
    // halves the falling one to 0.05 s. The middle segment stays at 10 V, is neither rising nor
    // falling, and keeps its 0.1 s.
    const Case cases[] = {
        {"no ratio", 0.0f, 0.0f, {0.1, 0.2, 0.3}},
        {"up ratio 1", 1.0f, 0.0f, {0.2, 0.3, 0.4}},
        {"down ratio -1", 0.0f, -1.0f, {0.1, 0.2, 0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentRig rig({0.1f, 0.1f, 0.1f}, {10.0f, 10.0f, 0.0f}, kFull);
        rig.dsp.upRatio.value = c.up;
        rig.dsp.downRatio.value = c.down;
        rig.dsp.gate.value = 10.0f;
        std::vector<double> ends;
        uint64_t segment = 0;
        for (size_t b = 1; b <= BlocksFor(1.0) && ends.size() < 3; ++b) {
            rig.Step();
            // Counts the stopped envelope as segment 3, one past the last, so the end of the chain
            // is recorded as a change like the two before it.
            const uint64_t now = rig.dsp.engine.running ? rig.dsp.engine.current : 3;
            if (now != segment) ends.push_back(double(b) * kDt);
            segment = now;
        }
        ASSERT_EQ(ends.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(ends[i], c.expected[i], 1.5 * kDt) << i;
    }
}

TEST(EightSegmentCore, ChangingTheRunningSegmentTimeKeepsTheFractionCovered) {
    SegmentRig rig({1.0f}, {10.0f}, kFull);
    rig.dsp.gate.value = 10.0f;
    rig.Steps(BlocksFor(0.25));
    const float before = rig.dsp.envelope.Get();
    // A quarter of the segment is done by now. Were the elapsed 0.25 s kept instead of the
    // fraction, the output would fall from 2.5 V to about 0.6 V on the next block.
    rig.dsp.times[0].value = 2.0f;   // 1 s -> 4 s
    const std::vector<float> out = rig.Steps(BlocksFor(0.75 * 4.0) + 2);
    EXPECT_NEAR(out[0], before + 10.0f * kDt / 4.0f, 1e-3f);   // on from the same place, four times slower
    // The remaining three quarters take 3 s at the new speed. Shortly before the end the value
    // must be near 10 V, and in the last of the spare blocks the chain is over and full mode has
    // dropped to 0 V.
    EXPECT_GT(out[out.size() - 4], 9.9f);
    EXPECT_EQ(out.back(), 0.0f);
}

// Segments far longer than a float of seconds counts in engine blocks (it ran slow from 256 s,
// fast from 8,192 s and stopped at 16,384 s): each passes its middle at half its level and ends
// within a block of its time. The longest is the panel's: 20 s with "Up" at 10 V. The segment
// walk is driven directly, block by block, so that hours of blocks take a second.
TEST(EightSegmentCore, LongSegmentsEndOnTime) {
    const double dt = double(kBlock) / double(kRate);
    for (const float length : {300.0f, 10000.0f, 20.0f * 1024.0f}) {
        SCOPED_TRACE(length);
        qc4::SegmentEngine<8> engine;
        engine.segmentCount = 1;
        engine.levels[0] = 10.0f;
        engine.times[0] = length;
        engine.Advance(dt, false, true);   // gate rising
        // Starts at 1 because the call that raised the gate already advanced one block. From here
        // b equals the number of calls made, which the end time below relies on.
        size_t b = 1;
        const size_t middle = size_t(double(length) / 2.0 / dt);
        for (; b < middle; ++b) engine.Advance(dt, false, true);
        EXPECT_NEAR(engine.Value(), 5.0f, 0.001f);
        // Two blocks of slack past the expected end. They bound the loop, so an envelope that
        // never ends fails the test instead of hanging it; the longest length is already some 41
        // million blocks.
        const size_t last = size_t(std::ceil(double(length) / dt)) + 2;
        for (; b < last && engine.running; ++b) engine.Advance(dt, false, true);
        EXPECT_FALSE(engine.running);
        EXPECT_NEAR(double(b) * dt, double(length), 1.5 * dt);
    }
}

TEST(EightSegmentCore, BitDepthQuantizesTheOutput) {
    struct Case {
        float bits;
        float step;
    };
    // With n bits the 10 V range has 2^n - 1 steps: 3 for two bits and 255 for eight. A step of 0
    // marks the 32-bit case, where no grid is checked.
    for (const Case& c : {Case{2.0f, 10.0f / 3.0f}, Case{8.0f, 10.0f / 255.0f}, Case{32.0f, 0.0f}}) {
        SCOPED_TRACE(c.bits);
        SegmentRig rig({1.0f}, {10.0f}, kFull);
        rig.dsp.bits.value = c.bits;
        rig.dsp.gate.value = 10.0f;
        std::set<float> values;
        for (float v : rig.Steps(BlocksFor(1.0))) {
            if (c.step > 0.0f) {
                ASSERT_NEAR(v / c.step, std::round(v / c.step), 1e-4f) << v;
            }
            values.insert(v);
        }
        if (c.bits == 2.0f) {
            EXPECT_EQ(values, (std::set<float>{0.0f, 10.0f / 3.0f, 20.0f / 3.0f, 10.0f}));
        } else {
            // The ramp covers about 2005 blocks. At 8 bits at most 256 levels exist and over 200
            // must appear; at 32 bits nearly each block should differ, so 1000 separates it
            // clearly from a coarse grid.
            EXPECT_GT(values.size(), c.bits == 8.0f ? 200u : 1000u);
        }
    }
}

TEST(EightSegmentCore, TriggersInSustainModesOnlyRestartAHeldEnvelope) {
    SegmentRig rig({0.1f, 0.1f}, {10.0f, 5.0f}, Sus(2));
    rig.dsp.trigger.value = 10.0f;
    EXPECT_EQ(rig.Steps(20).back(), 0.0f);   // a trigger never starts it in a sustain mode
    rig.dsp.trigger.value = 0.0f;
    rig.dsp.gate.value = 10.0f;
    EXPECT_NEAR(rig.Steps(BlocksFor(0.5)).back(), 5.0f, 1e-4f);
    rig.dsp.trigger.value = 10.0f;
    const float restarted = rig.Step();
    EXPECT_EQ(rig.dsp.engine.current, 0u);
    // The first segment runs again from the held 5 V towards 10 V in 0.1 s, which is 0.025 V per
    // block. A restart from 0 V fails the first check and a jump to the peak fails the second.
    EXPECT_GT(restarted, 5.0f);   // from the present value up towards 10 V
    EXPECT_LT(restarted, 5.1f);
}

TEST(EightSegmentCore, ResetInputAndWakeRestartAGatedEnvelopeAndStopATriggeredOne) {
    struct Case {
        const char* name;
        bool wake;
        bool gated;
    };
    const Case cases[] = {
        {"reset input, gate held", false, true},
        {"wake, gate held", true, true},
        {"reset input, triggered", false, false},
        {"wake, triggered", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The triggered cases need full mode, because in a sustain mode a trigger does not start
        // the envelope.
        SegmentRig rig({0.1f, 0.1f}, {10.0f, 5.0f}, c.gated ? Sus(2) : kFull);
        (c.gated ? rig.dsp.gate : rig.dsp.trigger).value = 10.0f;
        rig.Steps(150);
        rig.dsp.trigger.value = 0.0f;
        // After 151 blocks, 0.075 s into the first segment, the output is about 7.5 V. The reset
        // is thus tried in the middle of a rise, where carrying on, holding and starting over all
        // give different values.
        ASSERT_GT(rig.Step(), 7.0f);
        if (c.wake)
            rig.dsp.Reset();
        else
            rig.dsp.reset.value = 10.0f;
        const float out = rig.Step();
        if (c.gated) {
            EXPECT_NEAR(out, 10.0f * kDt / 0.1f, 1e-4f);   // segment 1 again, from 0 V
        } else {
            EXPECT_EQ(out, 0.0f);
            EXPECT_FALSE(rig.dsp.engine.running);
        }
    }
}

TEST(EightSegmentCore, ModeEightHoldsAtSegmentEightAndSaysSoOnce) {
    // Mode 8 asks for a ninth segment, which does not exist. The envelope holds at the eighth
    // instead and reports it through a notice.
    SegmentRig rig({0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f, 0.01f},
                   {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}, 8.0f);
    rig.dsp.gate.value = 10.0f;
    qc4::TakeAudioNotices();   // whatever earlier tests left raised
    testsupport::StdoutCapture capture;
    // The eight segments take about 160 blocks, so most of the 500 run in the sustain, and the
    // notice is raised over and over.
    const std::vector<float> out = rig.Steps(500);
    // Raised on every block for the engine to say once on the message side; never printed here.
    EXPECT_EQ(capture.Text(), "");
    qc4::AudioNoticeArgs args[size_t(qc4::AudioNotice::kNoticeCount)];
    // The returned mask has one bit per kind of notice. Comparing the whole mask shows both that
    // this notice was raised and that no other was; args is indexed by the same kind.
    EXPECT_EQ(qc4::TakeAudioNotices(args), 1u << uint32_t(qc4::AudioNotice::kSustainBeyondSegments));
    char line[64];
    qc4::FormatAudioNotice(qc4::AudioNotice::kSustainBeyondSegments,
                           args[size_t(qc4::AudioNotice::kSustainBeyondSegments)], line, sizeof line);
    EXPECT_STREQ(line, "Oops, setting sustain to 8\n");
    EXPECT_EQ(out.back(), 8.0f);
    EXPECT_EQ(rig.dsp.engine.current, 7u);
}

// ============================================================================================
// Pluck envelope
// ============================================================================================

using PluckModuleTest = EnvelopePatch;

TEST_F(PluckModuleTest, TriggerGivesTenVoltsFallingToZeroInOneSecond) {
    Module* m = Create("PluckEnvelope");
    // Ten blocks without a trigger: the envelope must rest at 0 V and not start by itself when it
    // is created.
    Run(10);
    for (const char* out : {"outPluck1", "outPluck2", "outEnvelope"}) EXPECT_EQ(Out(m, out), 0.0f);
    m->SetInputValue("inTrig", 10.0f);
    const size_t blocks = BlocksFor(1.2);
    for (size_t b = 0; b < blocks; ++b) {
        Run(1);
        // The trigger block itself reads the full 10 V, so block b stands b * kDt after the start.
        // The input stays at 10 V for all 1.2 s without starting a second decay, and the max
        // covers the time after the end.
        const float expected = std::max(0.0f, 10.0f * (1.0f - float(b) * kDt));
        for (const char* out : {"outPluck1", "outPluck2", "outEnvelope"})
            ASSERT_NEAR(Out(m, out), expected, 1e-3f) << out << " block " << b;
    }
    EXPECT_EQ(Out(m, "outEnvelope"), 0.0f);
}

// A pluck envelope driven through its DSP inputs.
struct PluckRig {
    qc4::PluckEnvelope dsp{kRate};
    // Lowers the input after the block but runs none with it low. The caller must run a block
    // before calling this again, or the input would seem to have stayed high.
    void Trigger() {
        dsp.trigger.value = 10.0f;
        dsp.Process(kBlock);
        dsp.trigger.value = 0.0f;
    }
    void Steps(size_t n) {
        for (size_t i = 0; i < n; ++i) dsp.Process(kBlock);
    }
};

TEST(PluckCore, CurveInputBendsTheDecay) {
    struct Case {
        float curve;
        float atHalfTime;   // fraction of the level left halfway
    };
    // The fractions equal 1 / (1 + e^curve): 5 gives 1 / 149.4 = 0.0067, -5 gives 0.9933 and 0
    // gives 0.5. The tiny curve 0.00004 checks that the result stays at 0.5 close to the straight
    // line, where an exponential form loses precision.
    for (const Case& c : {Case{0.0f, 0.5f}, Case{0.00004f, 0.5f}, Case{5.0f, 0.0067f}, Case{-5.0f, 0.9933f}}) {
        SCOPED_TRACE(c.curve);
        PluckRig rig;
        rig.dsp.logExp[0].value = c.curve;
        rig.dsp.pluckTime[0].value = 0.0f;
        rig.Trigger();
        // 0.5 s after the trigger block, to the sample.
        rig.dsp.pluckTime[0].value = std::log2(float(BlocksFor(0.5)) * kDt * 2.0f);
        rig.Steps(BlocksFor(0.5));
        EXPECT_NEAR(rig.dsp.pluck[0].Get() / 10.0f, c.atHalfTime, 2e-4f);
    }
}

TEST(PluckCore, BalanceMixesTheTwoDecays) {
    struct Case {
        float balance;
        float weight2;
    };
    for (const Case& c : {Case{0.0f, 0.0f}, Case{10.0f, 1.0f}, Case{2.5f, 0.25f}}) {
        SCOPED_TRACE(c.balance);
        PluckRig rig;
        // Decays of 0.25 s and 2 s, so after 100 blocks (0.05 s) the two have drifted apart, to
        // about 8.0 V and 9.75 V on straight lines. Equal values would let any balance pass.
        rig.dsp.pluckTime[0].value = -2.0f;
        rig.dsp.pluckTime[1].value = 1.0f;
        rig.dsp.mixBalance.value = c.balance;
        rig.Trigger();
        rig.Steps(100);
        const float a = rig.dsp.pluck[0].Get(), b = rig.dsp.pluck[1].Get();
        ASSERT_NE(a, b);
        EXPECT_NEAR(rig.dsp.envelope.Get(), a + (b - a) * c.weight2, 1e-4f);
    }
}

TEST(PluckCore, VelocityIsLatchedAtTheTrigger) {
    PluckRig rig;
    rig.dsp.velocity.value = 5.0f;   // amount 5: vel(5 V)
    rig.dsp.manualTrigger.value = 10.0f;
    rig.dsp.Process(kBlock);
    EXPECT_NEAR(rig.dsp.pluck[0].Get(), 39.377f, 1e-3f);
    rig.dsp.velocity.value = 0.0f;
    rig.dsp.Process(kBlock);
    // The velocity is back at 0 V, yet the decay goes on from 39.377 V, so the level belongs to
    // the trigger and not to the input's present value. The manual trigger is still held and must
    // not start another.
    EXPECT_NEAR(rig.dsp.pluck[0].Get(), 39.377f * (1.0f - kDt), 1e-3f);
    rig.dsp.manualTrigger.value = 0.0f;
    rig.Trigger();
    EXPECT_EQ(rig.dsp.pluck[0].Get(), 10.0f);
}

// Unlike the ADSR and the LFO, which start afresh on a reset, a pluck that wakes goes on: the
// block after it is one step of 0.005 V lower, neither back at 10 V nor at 0 V.
TEST_F(PluckModuleTest, WakingVoiceContinuesItsDecay) {
    Module* m = Create("PluckEnvelope");
    m->SetInputValue("inTrig", 10.0f);
    Run(100);
    const float before = Out(m, "outEnvelope");
    m->WakeUp();
    Run(1);
    EXPECT_NEAR(Out(m, "outEnvelope"), before - 10.0f * kDt, 1e-4f);
}

TEST_F(PluckModuleTest, FirstVersionAmountsLoadHalved) {
    Module* m = Create("PluckEnvelope");
    Module::UserValues saved = m->SaveUserValues();
    saved.typeVersion = 1;
    // With the current names gone, the values can only come from the former ones. Loading then has
    // to rename and halve them: 4 becomes 2 and -3 becomes -1.5, while the modulation amount of 1
    // is kept as it is.
    saved.cvInputs.erase("inVelocityAmount1");
    saved.cvInputs.erase("inVelocityAmount2");
    saved.cvInputs["inDynamicsAmount1"] = {4.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    saved.cvInputs["inDynamicsAmount2"] = {-3.0f};
    EXPECT_EQ(m->LoadUserValues(saved), Module::kLoadGood);
    EXPECT_EQ(m->GetInputValue("inVelocityAmount1"), 2.0f);
    EXPECT_EQ(m->FindCVInput("inVelocityAmount1")->GetModulationAmount(0), 1.0f);
    EXPECT_EQ(m->GetInputValue("inVelocityAmount2"), -1.5f);

    // The current version is loaded as it is.
    Module::UserValues current = m->SaveUserValues();
    // The same input saved by the current version must come back as 4. Halving it again would
    // shrink the amounts at each save and load.
    current.cvInputs["inVelocityAmount1"][0] = 4.0f;
    EXPECT_EQ(m->LoadUserValues(current), Module::kLoadGood);
    EXPECT_EQ(m->GetInputValue("inVelocityAmount1"), 4.0f);
}

// ============================================================================================
// Every module under swept knobs and +-10 V on every input
// ============================================================================================

TEST(EnvelopeSweep, OutputsStayFiniteAndBounded) {
    // Bounds of the CV outputs under +-10 V inputs (LEDs stay within 0..10 V):
    // ADSR: 10 V times the level: 1000 at most through "inDynamics"; vel(10 V) through
    //   "inVelocity", times the ratio by which the level may have moved since the last start;
    // LFO: an amplitude scale of 2 at most; eight segments: levels of -10..20 V times vel(10 V);
    // pluck: 10 V times vel(0.2 x 15 x 10 V) = 47.7, the mix extrapolating to three times that.
    const float highest = qc4::VelocityCurve(10.0f), lowest = qc4::VelocityCurve(-10.0f);
    // The tracking types latch a level at the start and scale by how far it has moved since. The
    // worst case starts at the lowest gain and moves to the highest, hence the ratio; the 10 V
    // added is slack.
    const float trackingBound = 10.0f * highest * (highest / lowest) + 10.0f;
    struct Case {
        const char* type;
        float bound;
    };
    // The other limits follow from the same curve: vel(10 V) is (190 / 64)^2 = 8.81, times 20 V is
    // 176.3, rounded up to 177, and 3 * 10 * 47.7 = 1431 is rounded up to 1432.
    const Case cases[] = {
        {"ADSRv2", trackingBound}, {"ADSR", 10010.0f}, {"MicroADSR", trackingBound}, {"LFO", 10.0f},
        {"EightSegmentEnvelopeModule", 177.0f}, {"PluckEnvelope", 1432.0f},
    };
    for (const testsupport::SweepRate& r : testsupport::SweepRates()) {
        for (const Case& c : cases) {
            // Made anew for each module type, so one type's wide limit never loosens the next
            // one's; fields other than cv keep their defaults.
            testsupport::SweepBounds bounds;
            bounds.cv = c.bound;
            const testsupport::SweepResult result = testsupport::SweepModule(c.type, r.rate, r.block, 10.0f, bounds);
            EXPECT_TRUE(result.failure.empty()) << result.failure;
        }
    }
}

}  // namespace
