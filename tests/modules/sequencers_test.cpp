// The eight-step gate sequencer and gate + CV sequencer: stepping on clock edges, length, reset,
// swap, scaling and quantization of the step voltages, and recording.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/utility_rig.h"
#include "quillcore4/cvutil/qc4_gate_sequencer.h"

namespace {

using utilityrig::Module;
using utilityrig::Rig;
using utilityrig::Value;

// Drives a sequencer DSP block by block: each call sets the named inputs for one block.
template <class Seq>
struct Driver {
    Seq seq{44100.0f};
    // One block with the clock (and optionally another input) at the given values.
    void Block(float clockValue, qc4::InputVar* other = nullptr, float otherValue = 0.0f) {
        seq.clock.value = clockValue;
        if (other) other->value = otherValue;
        seq.Process(22);
    }
    // A clock pulse: one block high, one block low.
    void Pulse() {
        Block(10.0f);
        Block(0.0f);
    }
};

TEST(GateSequencer8, FourClockPulsesStepThroughTheSwitchesAndTheShortGateRepeatsTheClock) {
    Driver<qc4::GateSequencer8> d;
    const bool pattern[8] = {true, false, true, true, false, false, false, false};
    for (int i = 0; i < 8; ++i) d.seq.steps[i].value = pattern[i] ? 10.0f : 0.0f;
    d.Block(0.0f);
    EXPECT_EQ(d.seq.position, -1);
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        d.Block(10.0f);
        EXPECT_EQ(d.seq.position, step);
        EXPECT_EQ(d.seq.longGate.Get(), pattern[step] ? 10.0f : 0.0f);
        EXPECT_EQ(d.seq.shortGate.Get(), pattern[step] ? 10.0f : 0.0f);
        EXPECT_EQ(d.seq.stepClocks[step].Get(), 10.0f);
        EXPECT_EQ(d.seq.stepRunLeds[step].Get(), 10.0f);
        d.Block(0.0f);
        EXPECT_EQ(d.seq.longGate.Get(), pattern[step] ? 10.0f : 0.0f);   // held for the whole step
        EXPECT_EQ(d.seq.shortGate.Get(), 0.0f);
        EXPECT_EQ(d.seq.stepClocks[step].Get(), 0.0f);
    }
}

TEST(GateSequencer8, LengthKnobGivesOneToEightStepsAndShorteningWrapsToStepOne) {
    struct Case {
        float length;
        int steps;
    };
    const Case cases[] = {{0.0f, 1}, {1.25f, 2}, {3.0f, 3}, {8.74f, 7}, {8.75f, 8}, {10.0f, 8}, {-3.0f, 1}};
    for (const Case& c : cases) EXPECT_EQ(qc4::stepseq::StepCount(c.length), c.steps) << c.length;

    Driver<qc4::GateSequencer8> d;
    d.seq.sequenceLength.value = 0.0f;   // one step: every clock replays step 1
    for (int i = 0; i < 3; ++i) {
        d.Pulse();
        EXPECT_EQ(d.seq.position, 0);
    }
    d.seq.sequenceLength.value = 10.0f;
    for (int i = 0; i < 6; ++i) d.Pulse();
    EXPECT_EQ(d.seq.position, 6);
    d.seq.sequenceLength.value = 3.0f;   // floor(2.4) + 1 = 3 steps, while at step 7
    d.Pulse();
    EXPECT_EQ(d.seq.position, 0);
}

TEST(GateSequencer8, SwapFlipsTheCurrentStepAtItsNextTurnOrAtOnceWithItsClock) {
    Driver<qc4::GateSequencer8> d;
    d.seq.sequenceLength.value = 1.25f;   // two steps
    d.seq.steps[1].value = 10.0f;
    d.Pulse();
    d.Block(10.0f);   // step 2 starts: on
    EXPECT_EQ(d.seq.longGate.Get(), 10.0f);
    d.Block(0.0f, &d.seq.swapStep, 10.0f);   // swap without a clock
    EXPECT_EQ(d.seq.longGate.Get(), 10.0f);   // the gate stays until the next clock
    EXPECT_EQ(d.seq.stepProgramLeds[1].Get(), 0.996f * 10.0f);   // going dark at once
    d.Block(0.0f, &d.seq.swapStep, 0.0f);
    d.Pulse();          // step 1
    d.Block(10.0f);     // step 2's next turn: off
    EXPECT_EQ(d.seq.longGate.Get(), 0.0f);

    // Swap and clock rising in the same block as step 1 starts: flipped at once.
    d.Block(0.0f);
    d.seq.swapStep.value = 10.0f;
    d.Block(10.0f);
    EXPECT_EQ(d.seq.position, 0);
    EXPECT_EQ(d.seq.longGate.Get(), 10.0f);
}

TEST(GateSequencer8, ResetDropsTheGatesClearsSwapsAndTheNextClockPlaysStepOne) {
    Driver<qc4::GateSequencer8> d;
    for (qc4::InputVar& s : d.seq.steps) s.value = 10.0f;
    d.Pulse();
    d.Block(10.0f, &d.seq.swapStep, 10.0f);
    ASSERT_TRUE(d.seq.swapped[1]);
    d.seq.reset.value = 10.0f;
    d.Block(10.0f);   // held clock: no rise
    EXPECT_EQ(d.seq.position, -1);
    EXPECT_EQ(d.seq.longGate.Get(), 0.0f);
    EXPECT_EQ(d.seq.shortGate.Get(), 0.0f);
    for (const qc4::OutputVar& c : d.seq.stepClocks) EXPECT_EQ(c.Get(), 0.0f);
    EXPECT_FALSE(d.seq.swapped[1]);
    d.Block(0.0f);
    d.Block(10.0f);
    EXPECT_EQ(d.seq.position, 0);

    // Reset and clock in the same block start at step 1.
    d.Pulse();
    d.seq.reset.value = 0.0f;
    d.Block(0.0f);
    d.seq.reset.value = 10.0f;
    d.Block(10.0f);
    EXPECT_EQ(d.seq.position, 0);
}

TEST(GateCVSequencer8, StepVoltageIsScaledIntoTheRangeWithPitchAndQuantization) {
    struct Case {
        float start, width, pitch;
        bool quantize;
        float knob;
        float cv;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 0.0f, true, 3.7f, 0.33333334f},   // 0.37 V, four semitones
        {0.0f, 1.0f, 0.0f, false, 3.7f, 0.37f},
        {0.0f, 1.0f, 1.0f, false, 3.7f, 1.37f},
        {-5.0f, 10.0f, 0.0f, false, 7.5f, 2.5f},       // default range: knob - 5
        {0.0f, 1.0f, 0.0f, true, 5.0f, 0.5f},          // six semitones, halves upward
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knob);
        Driver<qc4::GateCVSequencer8> d;
        d.seq.rangeStart.value = c.start;
        d.seq.rangeWidth.value = c.width;
        d.seq.pitch.value = c.pitch;
        d.seq.quantize.value = c.quantize ? 10.0f : 0.0f;
        d.seq.stepCVs[0].value = c.knob;
        d.Block(10.0f);
        EXPECT_FLOAT_EQ(d.seq.cv.Get(), c.cv);
        EXPECT_EQ(d.seq.quantizeLed.Get(), c.quantize ? 10.0f : 0.0f);
    }
    // Before the first step: the current value 5 in the unrecorded form.
    Driver<qc4::GateCVSequencer8> fresh;
    fresh.Block(0.0f);
    EXPECT_EQ(fresh.seq.cv.Get(), 0.0f);
}

TEST(GateCVSequencer8, ARecordingPlaysBackUnscaledAtOnceWithOrWithoutItsClock) {
    struct Case {
        const char* name;
        bool clockWithRecord;
    };
    for (const Case c : {Case{"record on the clock", true}, Case{"record between clocks", false}}) {
        SCOPED_TRACE(c.name);
        Driver<qc4::GateCVSequencer8> d;
        d.seq.stepCVs[0].value = 7.0f;
        d.seq.recordCV.value = 0.75f;
        if (!c.clockWithRecord) d.Pulse();   // step 1 current, then the record trigger alone
        d.seq.recordTrigger.value = 10.0f;
        d.Block(c.clockWithRecord ? 10.0f : 0.0f);
        EXPECT_EQ(d.seq.position, 0);
        EXPECT_TRUE(d.seq.recorded[0]);
        EXPECT_EQ(d.seq.cv.Get(), 0.75f);   // never the raw knob value 7
        EXPECT_EQ(d.seq.stepRecordedLeds[0].Get(), 10.0f);
        d.seq.recordTrigger.value = 0.0f;
        d.Block(0.0f);
        EXPECT_EQ(d.seq.cv.Get(), 0.75f);
    }
}

TEST(GateCVSequencer8, KeyPressesAdvanceAndRecordEachStepThenPlayItBackOnLaterTurns) {
    Driver<qc4::GateCVSequencer8> d;
    d.seq.sequenceLength.value = 2.5f;   // three steps
    const float keys[3] = {0.25f, -1.0f, 0.5f};
    for (float key : keys) {
        d.seq.recordCV.value = key;
        d.seq.recordTrigger.value = 10.0f;
        d.Block(10.0f);
        EXPECT_EQ(d.seq.cv.Get(), key);
        d.seq.recordTrigger.value = 0.0f;
        d.Block(0.0f);
    }
    d.seq.recordCV.value = 3.0f;
    for (float key : keys) {
        d.Pulse();
        EXPECT_EQ(d.seq.cv.Get(), key);
    }
    // A reset clears the recordings; the current value stays.
    d.seq.reset.value = 10.0f;
    d.Block(0.0f);
    for (bool r : d.seq.recorded) EXPECT_FALSE(r);
}

TEST(GateCVSequencer8, ModuleBindsItsPortsAndTheKnobsStartAtTheDspDefaults) {
    Rig rig;
    Module* m = rig.Create("GateCVSequencer8");
    EXPECT_EQ(m->FindCVInput("inCVRangeStart")->knobValue, -5.0f);
    EXPECT_EQ(m->FindCVInput("inCVRangeStart")->defaultValue, 0.0f);
    EXPECT_EQ(m->FindCVInput("inSequenceLength")->knobValue, 10.0f);
    EXPECT_EQ(m->FindCVInput("inStepCV8")->knobValue, 5.0f);
    m->SetInputValue("inCVRangeStart", 0.0f);
    m->SetInputValue("inCVRangeWidth", 1.0f);
    m->SetInputValue("inQuantize", 10.0f);
    m->SetInputValue("inStepCV1", 3.7f);
    rig.Cv(1, 10.0f, m, "inClock");
    rig.Run(2);
    EXPECT_EQ(Value(m, "outCV"), 0.33333334f);
    EXPECT_EQ(Value(m, "outLongGate"), 0.0f);   // step gate switches start off
    EXPECT_EQ(Value(m, "outStepRunLed1"), 10.0f);

    Module* g = rig.Create("GateSequencer8");
    for (const char* name : {"inSwapStep", "inStep8", "outStepProgramLed8", "outStepRunLed8", "outStepClock8"})
        EXPECT_TRUE(g->HasIOName(name)) << name;
}

}  // namespace
