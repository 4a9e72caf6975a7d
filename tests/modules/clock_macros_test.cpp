/*
 * Checks clocks, voltage sources and macros at two levels: as modules in a patch, and as bare qc4
 * DSP objects fed directly. The patch tests set inputs or cables, call ProcessBlock on the synth
 * state, then read output and LED values, with a cast to the DSP where the phase or tempo itself
 * matters. The DSP tests compare a shortcut (closed-form phase wrap, skipped settled blocks,
 * unchanged macro inputs) with a plain calculation of the same result, often bit for bit. Inputs
 * are set before the block that should see them, since outputs move only when a block is
 * processed. Gates are 0 or 10, and tempo is in octaves above 60 BPM.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/cvutil/clock.h"
#include "modules/cvutil/voltage_sources.h"
#include "platform/kiv_gui_system.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/cvutil/qc4_clock.h"
#include "quillcore4/cvutil/qc4_macros.h"
#include "support/catalogue_patch.h"
#include "support/test_support.h"

namespace {

using Quorvelander::Module;
using Quorvelander::ModuleFactory;
using Quorvelander::SynthState;

constexpr float kRate = 44100.0f;
constexpr size_t kBlock = 22;

// A patch of created modules on a synth state that is not running, so edits apply at once.
struct PatchFixture : testsupport::CataloguePatch {
    // A wrong name is reported as a failure and yields NaN, which compares unequal to every
    // expected value, so the test goes on and fails instead of dereferencing null.
    static float Read(const float* p, const char* name) {
        if (p) return *p;
        ADD_FAILURE() << "no I/O named " << name;
        return std::numeric_limits<float>::quiet_NaN();
    }
    static float Out(Module* m, const char* name) { return Read(m->GetCVOutputValuePtr(name), name); }
    static float Led(Module* m, const char* name) { return Read(m->GetLedValuePtr(name), name); }
    // The cast is unchecked: pass only modules whose DSP is a qc4::Clock, which here means "Clock"
    // and "MasterClock".
    static qc4::Clock& ClockDsp(Module* m) { return *static_cast<qc4::Clock*>(m->GetDSP()); }
};

// Rising edges and high spans of one clock output, in samples.
struct Pulse {
    double start;
    // Stays 0 for a pulse that is still high when the run ends, because the length is filled in at
    // the falling edge.
    double length;
};

// Samples the clock output once per block and turns level changes into pulses. Edges are therefore
// known only to one block (22 samples), which is why callers compare with a tolerance of kBlock.
// If resets is given, it receives the reset output of every block, in step with the block index.
std::vector<Pulse> RunAndCollectPulses(SynthState* state, Module* clock, double seconds,
                                       std::vector<float>* resets = nullptr) {
    std::vector<Pulse> pulses;
    // Truncates to whole blocks: 1.0 s gives 44100 / 22 = 2004 blocks, or 44088 samples.
    const size_t blocks = size_t(seconds * kRate / kBlock);
    bool high = false;
    for (size_t b = 0; b < blocks; ++b) {
        state->ProcessBlock();
        const bool now = *clock->GetCVOutputValuePtr("outClock") == 10.0f;
        if (resets) resets->push_back(*clock->GetCVOutputValuePtr("outReset"));
        const double t = double(b * kBlock);
        // Since high starts out false, a clock that is already high in the first block counts as a
        // pulse starting at 0.
        if (now && !high) pulses.push_back({t, 0.0});
        if (!now && high) pulses.back().length = t - pulses.back().start;
        high = now;
    }
    return pulses;
}

// Restores the process-wide standalone flag.
struct StandaloneScope {
    // The flag is global to the process, so it must not leak into later tests. Clearing it in the
    // destructor also covers a test that returns early from a failed ASSERT. The scope ends at
    // false, whatever the flag was before.
    explicit StandaloneScope(bool on) { kiv::SetRunningStandalone(on); }
    ~StandaloneScope() { kiv::SetRunningStandalone(false); }
};

// --- Clock -----------------------------------------------------------------------------------

using ClockTest = PatchFixture;

// The default tempo of 1 is 120 BPM and the default division gives four pulses a beat, so pulses
// come every 44100 / 8 = 5512.5 samples and stay high for 2756.25. The run stops at sample 44088,
// just short of the ninth pulse at 44100, which is why the count can be exact.
TEST_F(ClockTest, At120BpmSixteenthsGivesEightPulsesASecondOfHalfDuty) {
    Module* clock = Create("Clock");
    clock->SetInputValue("inPlay", 10.0f);
    std::vector<float> resets;
    std::vector<Pulse> pulses = RunAndCollectPulses(state, clock, 1.0, &resets);

    EXPECT_EQ(resets[0], 10.0f);
    EXPECT_EQ(resets[1], 0.0f);
    ASSERT_EQ(pulses.size(), 8u);
    EXPECT_EQ(pulses[0].start, 0.0);   // the first pulse starts with the reset
    for (size_t i = 0; i < pulses.size(); ++i) {
        EXPECT_NEAR(pulses[i].start, double(i) * kRate / 8.0, double(kBlock)) << i;
        EXPECT_NEAR(pulses[i].length, 0.0625 * kRate, double(kBlock)) << i;
    }
}

// Tempo 0 is 60 BPM and division 0 is one pulse a beat, so without swing the pulses would start at
// 0, 1, 2 and 3 s. Full swing splits each pair of 2 s into 1.5 s and 0.5 s, and each part is high
// for its first half: 0.75 s, then 0.25 s.
TEST_F(ClockTest, FullSwingAt60BpmQuartersDelaysEverySecondPulse) {
    Module* clock = Create("Clock");
    clock->SetInputValue("inTempo", 0.0f);
    clock->SetInputValue("inDiv", 0.0f);
    clock->SetInputValue("inSwing", 5.0f);
    clock->SetInputValue("inPlay", 10.0f);

    std::vector<Pulse> pulses = RunAndCollectPulses(state, clock, 4.1);
    const Pulse expected[] = {{0.0, 0.75}, {1.5, 0.25}, {2.0, 0.75}, {3.5, 0.25}};
    // The run of 4.1 s reaches into the fifth pulse, which starts at 4 s, so more than four pulses
    // are allowed.
    ASSERT_GE(pulses.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(pulses[i].start, expected[i].start * kRate, double(kBlock)) << i;
        EXPECT_NEAR(pulses[i].length, expected[i].length * kRate, double(kBlock)) << i;
    }
}

// A stop inside a high pulse makes the restart hold the clock low for the block that carries the
// reset and raise it one block later. After a stop in the gap, the clock rises together with the
// reset. In both cases the reset lasts one block.
TEST_F(ClockTest, RestartDuringHighPulseGivesAFreshRisingEdge) {
    struct Case {
        const char* name;
        size_t blocksBeforeStop;
        bool expectSuppressed;
    };
    // The first pulse lasts about 125 blocks; the gap after it as long again.
    const Case cases[] = {{"stopped while high", 10, true}, {"stopped while low", 180, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own clock, so the phase and state left by the case before cannot
        // affect it.
        Module* clock = Create("Clock");
        clock->SetInputValue("inPlay", 10.0f);
        for (size_t b = 0; b < c.blocksBeforeStop; ++b) state->ProcessBlock();

        clock->SetInputValue("inPlay", 0.0f);
        state->ProcessBlock();
        EXPECT_EQ(Out(clock, "outClock"), 0.0f);
        EXPECT_EQ(Out(clock, "outPlayGate"), 0.0f);
        EXPECT_FLOAT_EQ(Led(clock, "outPlayLed"), 10.0f * 0.996f);   // fades, not off

        clock->SetInputValue("inPlay", 10.0f);
        state->ProcessBlock();
        EXPECT_EQ(Out(clock, "outReset"), 10.0f);
        EXPECT_EQ(Out(clock, "outClock"), c.expectSuppressed ? 0.0f : 10.0f);
        state->ProcessBlock();
        EXPECT_EQ(Out(clock, "outReset"), 0.0f);
        EXPECT_EQ(Out(clock, "outClock"), 10.0f);
    }
}

// The phase is compared exactly, since a stopped clock must not move at all. The LEDs lose a
// factor of 0.996 per block, which alone would still leave about 2e-8 of 10 after 5000 blocks, so
// the comparison with 0 also demands that a faint LED is set to zero outright.
TEST_F(ClockTest, StoppedClockHoldsItsPhaseAndLedsDecayToZero) {
    Module* clock = Create("Clock");
    clock->SetInputValue("inPlay", 10.0f);
    for (int b = 0; b < 50; ++b) state->ProcessBlock();
    clock->SetInputValue("inPlay", 0.0f);
    state->ProcessBlock();
    const double phase = ClockDsp(clock).pulse.phase;
    for (int b = 0; b < 5000; ++b) state->ProcessBlock();
    EXPECT_EQ(ClockDsp(clock).pulse.phase, phase);
    EXPECT_EQ(Led(clock, "outPlayLed"), 0.0f);
    EXPECT_EQ(Led(clock, "outClockLed"), 0.0f);
    EXPECT_FLOAT_EQ(Out(clock, "outTempo"), 1.0f);
}

// The input is an index into a list of pulses per beat: 0 gives 1, 1 gives 1.5, 3 gives 3, 5 gives
// 6 and 6 gives 8. Thus 6.7 ends at the last entry and -3 at the first. The half cases tell the
// rounding apart: 2.5 must become 3, where rounding to even would give 2. NaN has to land on entry
// 0, not on an arbitrary index.
TEST_F(ClockTest, DivisionIsClampedAndRoundedHalfAwayFromZero) {
    const struct {
        float division;
        double pulsesPerBeat;
    } cases[] = {{6.7f, 8.0}, {0.5f, 1.5}, {0.49f, 1.0}, {-3.0f, 1.0}, {2.5f, 3.0}, {5.0f, 6.0},
                 {std::numeric_limits<float>::quiet_NaN(), 1.0}};
    Module* clock = Create("Clock");
    clock->SetInputValue("inPlay", 10.0f);
    for (const auto& c : cases) {
        clock->SetInputValue("inDiv", c.division);
        state->ProcessBlock();
        EXPECT_EQ(ClockDsp(clock).pulse.pulsesPerBeat, c.pulsesPerBeat) << c.division;
    }
}

TEST_F(ClockTest, TempoKnobEndsAndJumpsReachTheClockInTheNextBlock) {
    Module* clock = Create("Clock");
    clock->SetInputValue("inPlay", 10.0f);
    const struct {
        float knob;
        double bpm;
        float volts;
    } cases[] = {{-3.5849624f, 5.0, -3.585f}, {3.0588937f, 500.0, 3.059f}, {1.0f, 120.0, 1.0f}, {2.0f, 240.0, 2.0f}};
    for (const auto& c : cases) {
        clock->SetInputValue("inTempo", c.knob);
        state->ProcessBlock();
        EXPECT_NEAR(ClockDsp(clock).pulse.tempo, c.bpm, 1e-3) << c.knob;
        EXPECT_NEAR(Out(clock, "outTempo"), c.volts, 1e-3) << c.knob;
        EXPECT_EQ(Out(clock, "outTempoWithoutMod"), c.knob);
    }
}

// The cable's 1 V means 120 BPM, while the knob at -2 means 60 / 4 = 15 BPM, so the tempo shows
// which of the two is in use. The sync LEDs must change over with it, and pulling the cable must
// bring the knob back within one block.
TEST_F(ClockTest, MasterTempoCableOverridesTheKnobUntilUnplugged) {
    Module* source = Create("Voltage4");
    source->SetInputValue("inValue1", 1.0f);
    Module* clock = Create("Clock");
    clock->SetInputValue("inTempo", -2.0f);
    clock->SetInputValue("inPlay", 10.0f);

    state->Connect(source, "outValueUni1", clock, "inMasterTempo");
    state->ProcessBlock();
    EXPECT_DOUBLE_EQ(ClockDsp(clock).pulse.tempo, 120.0);
    EXPECT_EQ(Led(clock, "outMasterSyncLed"), 10.0f);
    EXPECT_EQ(Led(clock, "outInternalSyncLed"), 0.0f);

    state->Disconnect(source, "outValueUni1", clock, "inMasterTempo");
    state->ProcessBlock();
    EXPECT_DOUBLE_EQ(ClockDsp(clock).pulse.tempo, 15.0);
    EXPECT_EQ(Led(clock, "outInternalSyncLed"), 10.0f);
}

// Following the host would give log2(90 / 60), about 0.585, on the tempo output. The value 1 shows
// that the knob's 120 BPM still applies.
TEST_F(ClockTest, PatchClockIgnoresTheHostTransport) {
    Module* clock = Create("Clock");
    state->SetTransport(true, true, 90.0);
    state->ProcessBlock();
    EXPECT_EQ(Out(clock, "outPlayGate"), 0.0f);
    EXPECT_FLOAT_EQ(Out(clock, "outTempo"), 1.0f);
    EXPECT_EQ(Led(clock, "outInternalSyncLed"), 10.0f);
}

// Sleeping keeps the phase moving, while waking starts the clock afresh: the reset fires in the
// first block after WakeUp although the play switch never moved.
TEST_F(ClockTest, KeepsRunningWhileAsleepAndRestartsOnWake) {
    Module* clock = Create("Clock");
    clock->SetInputValue("inPlay", 10.0f);
    for (int b = 0; b < 3; ++b) state->ProcessBlock();
    const double phase = ClockDsp(clock).pulse.phase;
    clock->ProcessAsleep(kBlock);
    EXPECT_GT(ClockDsp(clock).pulse.phase, phase);

    clock->WakeUp();
    state->ProcessBlock();
    EXPECT_EQ(Out(clock, "outReset"), 10.0f);
}

TEST_F(ClockTest, ProcessDoesNotAllocate) {
    Module* clock = Create("Clock");
    Module* master = Create("MasterClock");
    Module* macros = Create("Macros4Small");
    state->Connect(master, "outTempo", clock, "inMasterTempo");
    state->Connect(clock, "outClock", macros, "inValue1", 1);
    clock->SetInputValue("inPlay", 10.0f);
    state->SetTransport(true, false, 133.0);
    // One block runs before counting starts, so work done only in the first block after wiring is
    // not counted.
    state->ProcessBlock();
    testsupport::StartCountingAllocations();
    for (int b = 0; b < 500; ++b) state->ProcessBlock();
    EXPECT_EQ(testsupport::StopCountingAllocations(), 0u);
}

// An unbounded tempo must not hang the audio thread in the phase wrap.
TEST_F(ClockTest, InfiniteOrHugeTempoKeepsThePhaseInRange) {
    // The values are knob volts, not BPM. 60 already stands for 60 * 2^60 BPM, and at 127 the
    // result no longer fits a float. In a phase that large, subtracting 1 would change nothing, so
    // a loop that wraps by repeated subtraction would not end.
    const float tempi[] = {std::numeric_limits<float>::infinity(), 1e30f, 127.0f, 60.0f,
                           std::numeric_limits<float>::quiet_NaN()};
    for (float v : tempi) {
        SCOPED_TRACE(v);
        Module* clock = Create("Clock");
        clock->SetInputValue("inPlay", 10.0f);
        clock->SetInputValue("inTempo", v);
        for (int b = 0; b < 8; ++b) {
            state->ProcessBlock();
            const double p = ClockDsp(clock).pulse.phase;
            EXPECT_TRUE(p >= 0.0 && p < 1.0) << p;
            const float out = Out(clock, "outClock");
            EXPECT_TRUE(out == 0.0f || out == 10.0f);
        }
        // Back to a normal tempo, the clock runs normally again.
        clock->SetInputValue("inTempo", 1.0f);
        clock->SetInputValue("inPlay", 0.0f);
        state->ProcessBlock();
        clock->SetInputValue("inPlay", 10.0f);
        state->ProcessBlock();
        // Two blocks are needed after the restart: if the stop fell in a high pulse, the first
        // block holds the clock low and the second is the first to show it high.
        state->ProcessBlock();
        EXPECT_EQ(Out(clock, "outClock"), 10.0f);
    }
}

// Phase runs from 0 to 1 over two pulses, the pair that swing divides, hence 120 and not 60 in the
// divisor. For example, 22 frames at 120 BPM, 8 pulses a beat and 1000 Hz advance it by 22 * 120 *
// 8 / 120000 = 0.176. The largest case, 256 frames at 1.2e6 BPM, wraps 20480 times in one call.
TEST(ClockPulseGenerator, ClosedFormWrapMatchesRepeatedSubtraction) {
    const double tempi[] = {0.0, 1e-3, 30.0, 119.99, 120.0, 180.0, 240.0, 870.25, 14814.8148, 1.2e6};
    const double starts[] = {0.0, 0.1, 0.5, 0.999};
    const size_t frames[] = {1, 22, 256};
    for (double start : starts)
        for (double tempo : tempi)
            for (size_t n : frames) {
                qc4::Clock::PulseGenerator g;
                g.sampleRate = 1000.0;
                g.pulsesPerBeat = 8.0;
                g.tempo = tempo;
                g.phase = start;
                g.Advance(n);
                double p = start + double(n) * tempo * 8.0 / (120.0 * 1000.0);
                while (p >= 1.0) p -= 1.0;
                // Exact equality is justified because subtracting 1 from a double of this size,
                // while it is at least 1, loses no bits. The loop therefore gives the true
                // fractional part.
                EXPECT_EQ(g.phase, p) << start << " " << tempo << " " << n;
            }
}

// A stopped clock that returns at once from settled blocks must leave every output, LED and
// pulse field as full processing does, through starts, stops, host moves and resets.
TEST(ClockSettledBlocks, MatchFullProcessingBitForBit) {
    // One row holds its inputs and host report constant for the given number of blocks. Rows are
    // positional, and the host flags run playing, started, restarted here.
    struct Step {
        const char* what;
        bool fromSettled;   // the step starts on a clock that returned at once from its last block
        int blocks;
        float play, externalSync, masterPlay, masterTempo, tempo, swing, division;
        bool host, hostPlaying, hostStarted, hostRestarted;
        double hostTempo;
        bool reset;   // reset before the step's first block
    };
    // Stands for an input without a cable. A plain 0 would not do, because a master play cable at
    // 0 means stop, which a later row tests.
    constexpr float kOff = -100000.0f;
    // A LED lit at 10 takes about 2,900 blocks to fade out.
    const Step script[] = {
        {"stopped from construction", false, 3000, 0, 0, kOff, kOff, 1, 0, 4, false, false, false, false, 120, false},
        {"running", true, 37, 10, 0, kOff, kOff, 1, 0, 4, false, false, false, false, 120, false},
        {"stopped: the LEDs fade out", false, 3000, 0, 0, kOff, kOff, 1, 0, 4, false, false, false, false, 120, false},
        {"reset while settled", true, 3, 0, 0, kOff, kOff, 1, 0, 4, false, false, false, false, 120, true},
        {"tempo knob", true, 5, 0, 0, kOff, kOff, 1.5f, 0, 4, false, false, false, false, 120, false},
        {"master tempo cable", true, 3000, 0, 0, kOff, 0.25f, 1.5f, 0, 4, false, false, false, false, 120, false},
        {"swing and division", true, 5, 0, 0, kOff, 0.25f, 1.5f, 3, 2, false, false, false, false, 120, false},
        {"host attached, stopped", true, 3000, 0, 10, kOff, kOff, 1, 0, 4, true, false, false, false, 100, false},
        {"host tempo while stopped", true, 20, 0, 10, kOff, kOff, 1, 0, 4, true, false, false, false, 133, false},
        {"unusable host tempo", true, 20, 0, 10, kOff, kOff, 1, 0, 4, true, false, false, false, 0, false},
        {"host starts", true, 1, 0, 10, kOff, kOff, 1, 0, 4, true, true, true, true, 133, false},
        {"host plays", false, 30, 0, 10, kOff, kOff, 1, 0, 4, true, true, false, false, 133, false},
        {"host stops", false, 3000, 0, 10, kOff, kOff, 1, 0, 4, true, false, false, false, 133, false},
        // Taken off the host and back: the sync LEDs move although no input does (a zero
        // tempo's bits are those of no tempo at all).
        {"host record taken away", true, 3000, 0, 10, kOff, kOff, 1, 0, 4, false, false, false, false, 133, false},
        {"host back, unusable tempo", true, 3000, 0, 10, kOff, kOff, 1, 0, 4, true, false, false, false, 0, false},
        {"restart report while stopped", true, 2, 0, 10, kOff, kOff, 1, 0, 4, true, false, false, true, 133, false},
        {"host plays again", false, 5, 0, 10, kOff, kOff, 1, 0, 4, true, true, false, false, 133, false},
        // Host play under a master play cable: stopped, yet never taken as settled.
        {"master play cable low", false, 3000, 0, 10, 0, kOff, 1, 0, 4, true, true, false, false, 133, false},
        {"master play high", false, 20, 0, 10, 10, kOff, 1, 0, 4, true, true, false, false, 133, false},
    };
    // taken: as a sleeping voice's clock, left out (TakeSettledBlock instead of Process) in every
    // block whose inputs read what the last block's read.
    qc4::Clock fast(kRate), full(kRate), taken(kRate);
    // This clock does the full work in every block and is the reference for the other two.
    full.skipSettledBlocks = false;
    // The clocks hold a pointer to their record from block to block, so the records live outside
    // the loops.
    qc4::Transport fastHost, fullHost, takenHost;
    uint64_t leftOut = 0;
    // Takes a snapshot as raw bits, so that +0 and -0 count as different and equal NaNs as equal.
    // Phase and tempo are converted to float before they are compared.
    auto state = [](qc4::Clock& c) {
        std::vector<float> v = {c.tempoOut.value,     c.tempoWithoutModOut.value, c.playGateOut.value,
                                c.resetOut.value,     c.clockOut.value,           c.resetLed.value,
                                c.playLed.value,      c.manualPlayLed.value,      c.masterPlayLed.value,
                                c.internalSyncLed.value, c.externalSyncLed.value, c.masterSyncLed.value,
                                c.clockLed.value,     float(c.pulse.phase),       float(c.pulse.tempo),
                                float(c.pulse.state), float(c.pulse.suppressNext), float(c.wasRunning)};
        std::vector<uint32_t> bits(v.size());
        std::memcpy(bits.data(), v.data(), v.size() * sizeof(float));
        return bits;
    };
    bool lastSettled = false;
    for (const Step& s : script) {
        EXPECT_EQ(lastSettled, s.fromSettled) << s.what;
        for (int b = 0; b < s.blocks; ++b) {
            const uint64_t settledBefore = fast.SettledBlocks();
            for (qc4::Clock* c : {&fast, &full, &taken}) {
                qc4::Transport& host = c == &fast ? fastHost : (c == &full ? fullHost : takenHost);
                // The order differs from Step: here restarted comes before started.
                host = {s.hostPlaying, s.hostRestarted, s.hostStarted, false, s.hostTempo};
                c->transport = s.host ? &host : nullptr;
                const float inputs[7] = {s.play, s.externalSync, s.masterPlay, s.masterTempo,
                                         s.tempo, s.swing, s.division};
                qc4::InputVar* const vars[7] = {&c->play, &c->externalSync, &c->masterPlay, &c->masterTempo,
                                                &c->tempo, &c->swing, &c->division};
                // The very first block of the script has no block before it, so its inputs cannot
                // count as unchanged.
                bool inputsStand = &s != script || b > 0;
                for (int i = 0; i < 7; ++i) {
                    // Compares bits, and must run before the new value is stored in the next line.
                    // Host changes and resets are not part of this test, so TakeSettledBlock is
                    // also called right after them, and the result must still match full
                    // processing.
                    inputsStand = inputsStand && std::memcmp(&vars[i]->value, &inputs[i], sizeof(float)) == 0;
                    vars[i]->value = inputs[i];
                }
                // The reset comes after the inputs are written and before either way of handling
                // the block, so all three clocks see it at the same point.
                if (b == 0 && s.reset) c->Reset();
                if (c == &taken && inputsStand && taken.TakeSettledBlock()) {
                    ++leftOut;
                    continue;
                }
                c->Process(kBlock);
            }
            ASSERT_EQ(state(fast), state(full)) << s.what << ", block " << b;
            ASSERT_EQ(state(taken), state(full)) << s.what << ", block " << b;
            // A block that was left out must count as settled just as one that Process returned
            // from at once.
            ASSERT_EQ(taken.SettledBlocks(), fast.SettledBlocks()) << s.what << ", block " << b;
            lastSettled = fast.SettledBlocks() > settledBefore;
        }
    }
    EXPECT_EQ(full.SettledBlocks(), 0u);
    // Guards against a hollow pass: if TakeSettledBlock refused every block, all the comparisons
    // above would still hold.
    EXPECT_GT(leftOut, 3000u);
}

// --- Master clock ----------------------------------------------------------------------------

using MasterClockTest = PatchFixture;

// The first playing block must carry gate, reset and clock together. Later, a change from stopped
// to playing restarts the clock even without a restart report, and a report restarts it even
// without a stop. Each reset is gone one block later.
TEST_F(MasterClockTest, FollowsHostPlayStopStartAndTempo) {
    Module* master = Create("MasterClock");
    // The synth hands over the host's transport before every engine block.
    auto block = [&](bool playing, bool restarted, double tempo) {
        state->SetTransport(playing, restarted, tempo);
        state->ProcessBlock();
    };
    block(true, false, 90.0);
    EXPECT_EQ(Out(master, "outPlayGate"), 10.0f);
    EXPECT_EQ(Out(master, "outReset"), 10.0f);
    EXPECT_EQ(Out(master, "outClock"), 10.0f);
    EXPECT_EQ(Led(master, "outExternalSyncLed"), 10.0f);
    EXPECT_EQ(Led(master, "outInternalSyncLed"), 0.0f);
    EXPECT_FLOAT_EQ(Out(master, "outTempo"), std::log2(1.5f));
    EXPECT_DOUBLE_EQ(ClockDsp(master).pulse.tempo, 90.0);

    // 1000 BPM is log2(1000 / 60), about 4.06, while the knob ends near 3.06 (500 BPM), so
    // limiting the host's tempo to the knob's range would show here.
    block(true, false, 1000.0);   // beyond the knob's range, used as reported
    EXPECT_EQ(Out(master, "outReset"), 0.0f);
    EXPECT_NEAR(Out(master, "outTempo"), std::log2(1000.0 / 60.0), 1e-5);
    EXPECT_NEAR(Out(master, "outTempoWithoutMod"), std::log2(1000.0 / 60.0), 1e-5);

    block(false, false, 1000.0);
    EXPECT_EQ(Out(master, "outPlayGate"), 0.0f);
    EXPECT_EQ(Out(master, "outClock"), 0.0f);

    block(true, false, 1000.0);
    EXPECT_EQ(Out(master, "outReset"), 10.0f);
    block(true, false, 1000.0);
    EXPECT_EQ(Out(master, "outReset"), 0.0f);

    // A restart report while playing restarts the running clock.
    block(true, true, 1000.0);
    EXPECT_EQ(Out(master, "outReset"), 10.0f);
    block(true, false, 1000.0);
    EXPECT_EQ(Out(master, "outReset"), 0.0f);
}

// Play and tempo are chosen separately. The cable decides play in both directions, low while the
// host plays and high while it stands, and the host's 150 BPM stays in force in both.
TEST_F(MasterClockTest, MasterPlayCableOverridesHostPlayButNotHostTempo) {
    Module* player = Create("Clock");
    Module* master = Create("MasterClock");
    state->Connect(player, "outPlayGate", master, "inMasterPlay");
    state->SetTransport(true, false, 150.0);
    state->ProcessBlock();
    EXPECT_EQ(Out(master, "outPlayGate"), 0.0f);
    EXPECT_NEAR(Out(master, "outTempo"), std::log2(2.5f), 1e-6);

    player->SetInputValue("inPlay", 10.0f);
    state->SetTransport(false, false, 150.0);
    state->ProcessBlock();
    EXPECT_EQ(Out(master, "outPlayGate"), 10.0f);
    EXPECT_EQ(Led(master, "outMasterPlayLed"), 10.0f);
    EXPECT_DOUBLE_EQ(ClockDsp(master).pulse.tempo, 150.0);
}

TEST_F(MasterClockTest, PlaySwitchRunsWhateverTheHostDoes) {
    Module* master = Create("MasterClock");
    master->SetInputValue("inPlay", 10.0f);
    state->SetTransport(false, false, 120.0);
    for (int b = 0; b < 3; ++b) {
        state->ProcessBlock();
        EXPECT_EQ(Out(master, "outPlayGate"), 10.0f);
    }
    EXPECT_EQ(Led(master, "outManualPlayLed"), 10.0f);
}

// Switching the sync off cuts both tempo and play: the host is playing at 90 BPM, yet the gate
// stays low and the output shows the knob's 0, which is 60 BPM.
TEST_F(MasterClockTest, ExternalSyncOffUsesTheKnob) {
    Module* master = Create("MasterClock");
    master->SetInputValue("inExternalSync", 0.0f);
    master->SetInputValue("inTempo", 0.0f);
    state->SetTransport(true, false, 90.0);
    state->ProcessBlock();
    EXPECT_EQ(Out(master, "outPlayGate"), 0.0f);
    EXPECT_EQ(Out(master, "outTempo"), 0.0f);
    EXPECT_EQ(Led(master, "outInternalSyncLed"), 10.0f);
}

// The same clock meets all the bad values in a row, so the 140 BPM must survive each of them. The
// final 60 BPM shows that the clock still listens to the host afterwards, and is not just holding
// its tempo.
TEST_F(MasterClockTest, UnusableHostTempoKeepsTheLastUsableOne) {
    const double bad[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(), 0.0, -10.0};
    Module* master = Create("MasterClock");
    state->SetTransport(true, false, 140.0);
    state->ProcessBlock();
    const float volts = Out(master, "outTempo");
    for (double tempo : bad) {
        SCOPED_TRACE(tempo);
        state->SetTransport(true, false, tempo);
        for (int b = 0; b < 3; ++b) {
            state->ProcessBlock();
            EXPECT_DOUBLE_EQ(ClockDsp(master).pulse.tempo, 140.0);
            EXPECT_EQ(Out(master, "outTempo"), volts);
            const double p = ClockDsp(master).pulse.phase;
            EXPECT_TRUE(p >= 0.0 && p < 1.0);
        }
    }
    state->SetTransport(true, false, 60.0);
    state->ProcessBlock();
    EXPECT_EQ(Out(master, "outTempo"), 0.0f);
}

// The flag is set before the module is created and holds for the whole test. Only the host is shut
// out: the module's own play switch must still start the clock.
TEST_F(MasterClockTest, StandaloneMasterClockNeverFollowsTheHost) {
    StandaloneScope standalone(true);
    Module* master = Create("MasterClock");
    master->SetInputValue("inTempo", 0.0f);
    state->SetTransport(true, true, 90.0);
    state->ProcessBlock();
    EXPECT_EQ(Out(master, "outPlayGate"), 0.0f);
    EXPECT_EQ(Out(master, "outTempo"), 0.0f);
    EXPECT_EQ(Led(master, "outExternalSyncLed"), 0.0f);

    master->SetInputValue("inPlay", 10.0f);
    state->ProcessBlock();
    EXPECT_EQ(Out(master, "outPlayGate"), 10.0f);
}

TEST_F(MasterClockTest, DeclaresAutomationListAndUnsmoothedTempo) {
    Module* master = Create("MasterClock");
    Module* clock = Create("Clock");
    ASSERT_NE(master->GetAutomationList(), nullptr);
    // The order of the names is part of the check and differs from that of the CV inputs below,
    // where division comes before swing.
    EXPECT_EQ(*master->GetAutomationList(), (std::vector<std::string>{"inTempo", "inPlay", "inSwing", "inDiv"}));
    EXPECT_EQ(clock->GetAutomationList(), nullptr);

    std::vector<std::string> inputs;
    for (auto* d : master->CVInputs()) inputs.push_back(d->name);
    // This module has no inMasterTempo, unlike the plain clock that other tests cable through it.
    EXPECT_EQ(inputs, (std::vector<std::string>{"inExternalSync", "inTempo", "inMasterPlay", "inPlay", "inDiv",
                                                "inSwing"}));
    for (Module* m : {master, clock}) {
        // Smoothing would spread a tempo jump over time, and the test of knob jumps expects the
        // new tempo in the next block.
        EXPECT_FALSE(m->FindCVInput("inTempo")->smoothing);
        EXPECT_EQ(m->GetInputValue("inTempo"), 1.0f);
        EXPECT_EQ(m->GetInputValue("inDiv"), 4.0f);
        EXPECT_EQ(m->GetInputValue("inPlay"), 0.0f);
    }
    EXPECT_EQ(master->GetInputValue("inExternalSync"), 10.0f);
}

// --- Voltage sources and macros --------------------------------------------------------------

TEST(MacrosDsp, OutputsAreTheInputAndInputMinusFiveLimitedTo40) {
    const struct {
        float in, uni, bi;
    } cases[] = {{10.0f, 10.0f, 5.0f}, {0.0f, 0.0f, -5.0f}, {5.0f, 5.0f, 0.0f},
                 {50.0f, 40.0f, 40.0f}, {-36.0f, -36.0f, -40.0f}, {-50.0f, -40.0f, -40.0f}};
    qc4::Macros<4> dsp(kRate);
    for (const auto& c : cases) {
        for (size_t k = 0; k < 4; ++k) dsp.inputs[k].value = c.in;
        dsp.Process(kBlock);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(dsp.unipolar[k].Get(), c.uni) << c.in;
            EXPECT_EQ(dsp.bipolar[k].Get(), c.bi) << c.in;
            EXPECT_FALSE(dsp.inputs[k].HasChanged());
        }
    }
}

// The limits pass every value between them bit for bit (-0, NaN payloads, the limits themselves)
// and clamp everything beyond, infinities included.
TEST(MacrosDsp, LimitsKeepTheBitsOfEveryValueBetweenThem) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float payload = qc4::FloatFromBits(0xffc01234u);   // a negative NaN with a payload
    // The nearest floats outside each limit, so that a limit off by a single step is caught. In
    // the list below, 45 and -35 do the same for the bipolar output, landing exactly on 40 and -40
    // after the subtraction.
    const float above = std::nextafter(40.0f, inf), below = std::nextafter(-40.0f, -inf);
    const float ins[] = {0.0f, -0.0f, 5.0f, 40.0f, -40.0f, above, below, 45.0f, -35.0f, -36.0f,
                         inf, -inf, nan, payload, 1e-45f, -1e-45f, 1e30f, -1e30f};
    qc4::Macros<4> dsp(kRate);
    for (float in : ins) {
        for (size_t k = 0; k < 4; ++k) dsp.inputs[k].value = in;
        dsp.Process(kBlock);
        // The limits as plain tests of the input against each bound.
        auto limited = [](float v) { return v < -40.0f ? -40.0f : (v > 40.0f ? 40.0f : v); };
        for (size_t k = 0; k < 4; ++k) {
            // Bits are compared because == would take -0 for +0 and would reject a NaN that was
            // passed on correctly.
            EXPECT_EQ(qc4::FloatBits(dsp.unipolar[k].Get()), qc4::FloatBits(limited(in))) << in;
            EXPECT_EQ(qc4::FloatBits(dsp.bipolar[k].Get()), qc4::FloatBits(limited(in - 5.0f))) << in;
        }
    }
}

// A block whose inputs keep their bits leaves the outputs as they stand: each input moving alone
// (to another value, to -0 from +0, to another NaN payload) must reach its own outputs, and the
// others must keep what they hold.
TEST(MacrosDsp, EachInputMovingAloneReachesItsOutputs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first three moves change the bits, though == would see the second as no change and the
    // third as a change even without a move. The last keeps both outputs at 40: 50 - 5 is limited
    // to 40, and 45 - 5 is exactly 40.
    const struct {
        float from, to;
    } moves[] = {{3.0f, 7.0f}, {0.0f, -0.0f}, {nan, qc4::FloatFromBits(0x7fc01234u)}, {50.0f, 45.0f}};
    {
        // The first block writes even where the inputs hold the bits nothing was read as (+0).
        qc4::Macros<4> dsp(kRate);
        dsp.Process(kBlock);
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(dsp.bipolar[k].Get(), -5.0f) << k;
    }
    for (const auto& m : moves)
        for (size_t moved = 0; moved < 4; ++moved) {
            qc4::Macros<4> dsp(kRate);
            float in[4] = {1.0f, 2.0f, 3.0f, 4.0f};
            in[moved] = m.from;
            // Block 0 writes all outputs, block 1 repeats the same inputs so nothing needs
            // writing, and block 2 moves a single input.
            for (int block = 0; block < 3; ++block) {
                if (block == 2) in[moved] = m.to;
                for (size_t k = 0; k < 4; ++k) dsp.inputs[k].value = in[k];
                dsp.Process(kBlock);
                for (size_t k = 0; k < 4; ++k) {
                    // Only the upper limit is needed here, as the lowest result in this test is 0
                    // - 5 = -5. NaN fails the comparison and passes through.
                    const float uni = in[k] > 40.0f ? 40.0f : in[k], bi = in[k] - 5.0f > 40.0f ? 40.0f : in[k] - 5.0f;
                    EXPECT_EQ(qc4::FloatBits(dsp.unipolar[k].Get()), qc4::FloatBits(uni))
                        << "input " << moved << " from " << m.from << ", block " << block << ", output " << k;
                    EXPECT_EQ(qc4::FloatBits(dsp.bipolar[k].Get()), qc4::FloatBits(bi))
                        << "input " << moved << " from " << m.from << ", block " << block << ", output " << k;
                }
            }
        }
}

using VoltageSourceTest = PatchFixture;

TEST_F(VoltageSourceTest, KnobAndModulationReachTheOutputs) {
    Module* macros = Create("Macros4Small");
    Module* source = Create("Voltage4");
    macros->SetInputValue("inValue1", 10.0f);
    // Knob 10 plus 10 V at four times unity: 50.
    source->SetInputValue("inValue1", 10.0f);
    macros->SetInputValue("inValue2", 10.0f);
    state->Connect(source, "outValueUni1", macros, "inValue2", 1);
    // Unity is an amount of 5, so 20 multiplies the cable's 10 V by four. Index 0 is the
    // modulation slot of the cable connected above with 1.
    macros->FindCVInput("inValue2")->SetModulationAmount(0, 20.0f);
    state->ProcessBlock();

    EXPECT_EQ(Out(macros, "outValueUni1"), 10.0f);
    EXPECT_EQ(Out(macros, "outValueBi1"), 5.0f);
    EXPECT_EQ(Out(macros, "outValueUni2"), 40.0f);
    EXPECT_EQ(Out(macros, "outValueBi2"), 40.0f);
    EXPECT_EQ(Out(macros, "outValueUni3"), 0.0f);   // a new knob starts at 0, not at its default mark
    EXPECT_EQ(Out(macros, "outValueBi3"), -5.0f);
}

// Both names must build on the same four-channel base class. The default of 5 is only a property
// of the input: a new knob reads 0, because it takes the value the DSP holds.
TEST_F(VoltageSourceTest, TypesDifferInLabelsAndAutomationOnly) {
    const struct {
        const char* type;
        const char* base;
        bool automated;
    } cases[] = {{"Voltage4", "Voltage", false}, {"Macros4Small", "Macro", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Module* m = Create(c.type);
        auto* vs = dynamic_cast<QuorvelanderModules::VoltageSourceBase<4>*>(m);
        ASSERT_NE(vs, nullptr);
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(vs->GetLabel(k), std::string(c.base) + " " + std::to_string(k + 1));
        if (c.automated) {
            ASSERT_NE(m->GetAutomationList(), nullptr);
            EXPECT_EQ(*m->GetAutomationList(),
                      (std::vector<std::string>{"inValue1", "inValue2", "inValue3", "inValue4"}));
        } else {
            EXPECT_EQ(m->GetAutomationList(), nullptr);
        }
        auto* in = m->FindCVInput("inValue4");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->min, 0.0f);
        EXPECT_EQ(in->max, 10.0f);
        EXPECT_EQ(in->defaultValue, 5.0f);
        EXPECT_EQ(m->GetInputValue("inValue4"), 0.0f);   // the knob starts at the DSP's value
    }
}

// Saving adds the keys that are missing and leaves one that is already in the map alone, so "kept"
// survives. Loading changes only the titles it is given, ignores unknown keys and takes an empty
// string as a real title. Keys count from 1 and labels from 0, so Title2 is GetLabel(1).
TEST_F(VoltageSourceTest, TitlesSaveAllKeysAndLoadOnlyThoseGiven) {
    Module* m = Create("Voltage4");
    auto* vs = dynamic_cast<QuorvelanderModules::VoltageSourceBase<4>*>(m);
    ASSERT_NE(vs, nullptr);

    std::unordered_map<std::string, std::string> saved{{"Title3", "kept"}};
    vs->SaveStrings(saved);
    EXPECT_EQ(saved, (std::unordered_map<std::string, std::string>{
                         {"Title1", "Voltage 1"}, {"Title2", "Voltage 2"}, {"Title3", "kept"}, {"Title4", "Voltage 4"}}));

    EXPECT_TRUE(vs->LoadStrings({{"Title2", ""}, {"Other", "x"}}));
    EXPECT_EQ(vs->GetLabel(0), "Voltage 1");
    EXPECT_EQ(vs->GetLabel(1), "");
    EXPECT_EQ(vs->GetLabel(2), "Voltage 3");

    // Round trip through the module's saved user values, empty title included.
    vs->SetLabel(3, "Cutoff");
    Module::UserValues values = m->SaveUserValues();
    Module* copy = Create("Voltage4");
    EXPECT_EQ(copy->LoadUserValues(values), Module::kLoadGood);
    auto* vc = dynamic_cast<QuorvelanderModules::VoltageSourceBase<4>*>(copy);
    EXPECT_EQ(vc->GetLabel(1), "");
    EXPECT_EQ(vc->GetLabel(3), "Cutoff");
}

// Stands in for a panel: counts the refreshes it is asked for and lets the test choose whether it
// claims to be bound to a module.
struct FakeLabelView : QuorvelanderModules::VoltageSourceLabelView {
    bool bound = true;
    int refreshes = 0;
    bool IsBoundToModule() const override { return bound; }
    void PostLabelRefresh() override { ++refreshes; }
};

TEST_F(VoltageSourceTest, LoadingTitlesRefreshesBoundPanelsOnly) {
    auto* vs = dynamic_cast<QuorvelanderModules::VoltageSourceBase<4>*>(Create("Macros4Small"));
    // Checked before any panel is added, so an early return cannot leave the module holding
    // pointers to views on this stack frame.
    ASSERT_NE(vs, nullptr);
    FakeLabelView bound, unbound, removed;
    unbound.bound = false;
    vs->AddPanel(&bound);
    vs->AddPanel(&unbound);
    vs->AddPanel(&removed);
    vs->RemovePanel(&removed);
    vs->LoadStrings({{"Title1", "Drive"}});
    EXPECT_EQ(bound.refreshes, 1);
    EXPECT_EQ(unbound.refreshes, 0);
    EXPECT_EQ(removed.refreshes, 0);
    // The views end with this function while the module belongs to the patch, so they are taken
    // off first.
    vs->RemovePanel(&bound);
    vs->RemovePanel(&unbound);
}

}  // namespace
