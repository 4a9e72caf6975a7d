// Logic, A÷B×C, Bias, Scale, Inverter and Compare: their tables of values, the one-sample blocks of
// outputs nobody reads as audio, the Logic conversion of version-1 records, and the NaN-safe sort.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "modules/utility_rig.h"
#include "quillcore4/cvutil/qc4_compare.h"

namespace {

using utilityrig::Block;
using utilityrig::Module;
using utilityrig::Rig;
using utilityrig::Sample;
using utilityrig::Value;

// --- Logic ------------------------------------------------------------------------------------

TEST(MultiLogic, SwitchesInvertInputsAndOutputs) {
    struct Case {
        const char* name;
        float a, b;   // source levels; NaN leaves the input unwired
        bool notA, notB, notOut;
        float andOut, orOut, xorOut;
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    // An unwired input reads as low, so "Not A" alone makes A high. In "Not A, B high" both sides
    // are then high: AND and OR give 10, XOR gives 0.
    const Case cases[] = {
        {"nothing wired", none, none, false, false, false, 0.0f, 0.0f, 0.0f},
        {"nothing wired, Not Out", none, none, false, false, true, 10.0f, 10.0f, 10.0f},
        {"Not A, B low", none, 0.0f, true, false, false, 0.0f, 10.0f, 10.0f},
        {"Not A, B high", none, 5.0f, true, false, false, 10.0f, 10.0f, 0.0f},
        {"exactly 2 is high", 2.0f, 2.0f, false, false, false, 10.0f, 10.0f, 0.0f},
        {"1.999 is low", 1.999f, 2.0f, false, false, false, 0.0f, 10.0f, 10.0f},
        {"Not B", 5.0f, 5.0f, false, true, false, 0.0f, 10.0f, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Module* m = rig.Create("MultiLogic");
        // NaN is the one value that differs from itself, so this test skips the wire for inputs
        // marked as unwired.
        if (c.a == c.a) rig.Audio(1, c.a, m, "inA");
        if (c.b == c.b) rig.Audio(2, c.b, m, "inB");
        m->SetInputValue("inANot", c.notA ? 10.0f : 0.0f);
        m->SetInputValue("inBNot", c.notB ? 10.0f : 0.0f);
        m->SetInputValue("inOutNot", c.notOut ? 10.0f : 0.0f);
        // With an audio reader on each output, the module fills the whole 22-sample block, so
        // sample 21, the last one, can be checked below.
        rig.ReadAsAudio(m, "outAnd", 1);
        rig.ReadAsAudio(m, "outOr", 2);
        rig.ReadAsAudio(m, "outXor", 3);
        rig.Settle();
        EXPECT_EQ(Sample(m, "outAnd", 21), c.andOut);
        EXPECT_EQ(Sample(m, "outOr", 21), c.orOut);
        EXPECT_EQ(Sample(m, "outXor", 21), c.xorOut);
        // The check asks whether the LED is lit, not for its level.
        EXPECT_EQ(Value(m, "outOutNotLed") > 0.0f, c.notOut);
    }
}

TEST(MultiLogic, FollowsASquareWaveSampleBySampleAndComputesOneSampleForCvReaders) {
    Rig rig;
    Module* m = rig.Create("MultiLogic");
    // Integer division holds each level for three samples: t = 0..2 gives 0, t = 3..5 gives 5, and
    // so on. The period of 6 does not divide the block of 22, so the phase shifts from block to
    // block.
    rig.Signals().gen[0] = [](uint64_t t) { return (t / 3) % 2 ? 5.0f : 0.0f; };
    rig.state->Connect(rig.src, "audio1", m, "inA");
    rig.Cv(1, 5.0f, m, "inB");   // one value per block
    rig.ReadAsAudio(m, "outAnd", 1);
    rig.ReadAsAudio(m, "outXor", 2);
    rig.ReadAsCv(m, "outOr", 1);
    rig.Settle();
    // The signal clock already stands past the last block, so that block covers t - 22 to t - 1,
    // and sample i was generated at t0 + i. Without t0 the expected levels would be out of phase.
    const uint64_t t0 = rig.Signals().t - 22;
    for (size_t i = 0; i < 22; ++i) {
        const bool high = ((t0 + i) / 3) % 2 != 0;
        // B is held at 5 and counts as high, so AND follows A while XOR is its inverse.
        EXPECT_EQ(Sample(m, "outAnd", i), high ? 10.0f : 0.0f) << i;
        EXPECT_EQ(Sample(m, "outXor", i), high ? 0.0f : 10.0f) << i;
    }
    // The OR output has only CV readers: its first sample is written, its frame count stays 22.
    const qc4::OutputBuffer& orOut = Block(m, "outOr");
    EXPECT_EQ(orOut.frames, 22u);
    // B alone is high, so OR gives 10 whatever phase the square wave on A has reached.
    EXPECT_EQ(orOut.samples[0], 10.0f);
}

TEST(MultiLogic, VersionOneRecordDropsTheKnobsOfAAndBAndGainsUnityInputs) {
    Rig rig;
    Module* m = rig.Create("MultiLogic");
    EXPECT_EQ(m->GetTypeVersion(), 2u);
    // The record carries A and B as CV inputs, with one and two stored numbers, besides a switch
    // that has to survive the conversion unchanged.
    Module::UserValues old;
    old.typeVersion = 1;
    old.cvInputs["inA"] = {3.0f, 1.0f};
    old.cvInputs["inB"] = {4.0f};
    old.cvInputs["inOutNot"] = {10.0f};
    const Module::UserValues v = m->ConvertUserValues(old);
    EXPECT_EQ(v.typeVersion, 2u);
    EXPECT_EQ(v.cvInputs.count("inA"), 0u);
    EXPECT_EQ(v.cvInputs.count("inB"), 0u);
    EXPECT_EQ(v.cvInputs.at("inOutNot"), std::vector<float>{10.0f});
    // The conversion moves A and B from the CV inputs to the audio inputs, where 5 is the stored
    // amount for unity.
    EXPECT_EQ(v.audioInputs.at("inA"), 5.0f);
    EXPECT_EQ(v.audioInputs.at("inB"), 5.0f);
    EXPECT_EQ(m->LoadUserValues(v), Module::kLoadGood);
    EXPECT_EQ(m->GetInputValue("inOutNot"), 10.0f);

    // A record already marked as version 2 comes back untouched, even though it still holds CV
    // entries for inA and inB: the version decides, not the contents.
    Module::UserValues current = old;
    current.typeVersion = 2;
    EXPECT_TRUE(m->ConvertUserValues(current) == current);
}

// --- A÷B×C ------------------------------------------------------------------------------------

TEST(ADivBByC, QuotientIsLimitedAndFlagsReportLimitAndZero) {
    struct Case {
        float a, b, c;
        float result, lower, divZero;
    };
    // The quotient A / B is held to -1..1 before C multiplies it: 4 / 2 = 2 becomes 1, times 5 is
    // 5, with the limit flag at 10. The flag goes by magnitudes: -4 and 2 raise it, 1 and -4 do
    // not. At B = 0 the result is 0, and 0 / 0 raises the zero flag alone.
    const Case cases[] = {
        {2, 4, 5, 2.5f, 0, 0},   {4, 2, 5, 5, 10, 0},     {-4, 2, 5, -5, 10, 0}, {3, 3, 5, 5, 0, 0},
        {3, 0, 5, 0, 10, 10},    {0, 0, 5, 0, 0, 10},     {0, 5, 5, 0, 0, 0},    {1, -4, 8, -2, 0, 0},
        {-6, -3, -2, -2, 10, 0},   // C is not limited: a negative C scales the result
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " " + std::to_string(c.c));
        Rig rig;
        Module* m = rig.Create("ADivBByC");
        rig.Cv(1, c.a, m, "inA");
        rig.Cv(2, c.b, m, "inB");
        rig.Cv(3, c.c, m, "inC");
        // The wire adds to the knob, so the knob of C goes to 0 to make C exactly the value of the
        // case.
        m->SetInputValue("inC", 0.0f);
        rig.Run(2);
        EXPECT_EQ(Value(m, "outResult"), c.result);
        EXPECT_EQ(Value(m, "outBLowerThanA"), c.lower);
        EXPECT_EQ(Value(m, "outDivZero"), c.divZero);
    }
}

TEST(ADivBByC, FreshModuleGivesZeroAndDivisionByZero) {
    Rig rig;
    Module* m = rig.Create("ADivBByC");
    rig.Run();
    // B starts at 0, so this is the division by zero of the table above: the result is a plain 0
    // and the flag reports it.
    EXPECT_EQ(Value(m, "outResult"), 0.0f);
    EXPECT_EQ(Value(m, "outDivZero"), 10.0f);
    EXPECT_EQ(m->ReadCVInputModAmount("inA", 0).Load(), 5.0f);
    EXPECT_EQ(m->ReadCVInputModAmount("inB", 0).Load(), 5.0f);
    EXPECT_EQ(m->ReadCVInputModAmount("inA", 1).Load(), 1.0f);
}

// --- Bias and Scale ---------------------------------------------------------------------------

TEST(BiasAndScale, SixVariantsLimitedToPlusMinus100) {
    struct Case {
        const char* type;
        float input;   // NaN: unwired
        float outputs[6];
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    // Bias adds -5, -2, -1, 5, 2 and 1 in the order of the outputs; 99 + 5 = 104 is held to 100.
    // Scale multiplies by 0.1, 0.2, 0.5, 10, 5 and 2; -12 x 10 = -120 is held to -100. An unwired
    // input counts as 0.
    const Case cases[] = {
        {"Bias", none, {-5, -2, -1, 5, 2, 1}},
        {"Bias", 99.0f, {94, 97, 98, 100, 100, 100}},
        {"Scale", none, {0, 0, 0, 0, 0, 0}},
        {"Scale", 30.0f, {3, 6, 15, 100, 100, 60}},
        {"Scale", -12.0f, {-1.2f, -2.4f, -6, -100, -60, -24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.input));
        Rig rig;
        Module* m = rig.Create(c.type);
        if (c.input == c.input) rig.Audio(1, c.input, m, "inSignal");
        rig.Settle();
        const std::vector<std::string>& names = m->AudioOutputNames();
        // The loop below indexes the names with the same k as the expected values, so the count
        // has to be right first, and a new output order needs a new table.
        ASSERT_EQ(names.size(), 6u);
        for (size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(Block(m, names[k]).frames, 1u) << names[k];   // nobody reads it as audio
            EXPECT_FLOAT_EQ(Sample(m, names[k]), c.outputs[k]) << names[k];
        }
    }
}

TEST(BiasAndScale, ReadAsAudioGivesFullBlocksAndACvSourceIsConstantOverThem) {
    Rig rig;
    Module* bias = rig.Create("Bias");
    rig.Cv(1, 3.0f, bias, "inSignal");
    rig.ReadAsAudio(bias, "outPlus2", 1);
    rig.ReadAsCv(bias, "outMinus1", 1);
    rig.Settle();
    const qc4::OutputBuffer& plus2 = Block(bias, "outPlus2");
    // A shorter block would make the loop below read samples that this block did not write, so the
    // test stops here if the count is wrong.
    ASSERT_EQ(plus2.frames, 22u);
    for (size_t i = 0; i < 22; ++i) EXPECT_EQ(plus2.samples[i], 5.0f) << i;
    EXPECT_EQ(Block(bias, "outMinus1").frames, 1u);
    EXPECT_EQ(Sample(bias, "outMinus1"), 2.0f);
    EXPECT_EQ(bias->GetIOType("outPlus2"), Quorvelander::kIOAudioOutput);
}

// --- Inverter ---------------------------------------------------------------------------------

TEST(MultiInverter, GateEnvelopeAndLfoRulesWithTheirLeds) {
    struct Case {
        const char* name;
        float gate, env, lfo;
        float outGate, outEnv, outLfo;
        // LEDs: in gate, in env, in LFO, in +, in -, out gate, out env, out LFO, out +, out -
        float leds[10];
    };
    // The envelope output is 10 - input, so 12 gives -2. An LFO LED shows 5 + value held to 0..10,
    // and the + and - LEDs show twice the magnitude on their side: LFO 3 gives 8 and 6 at the
    // input, and its inverse -3 gives 2 and 6 at the output.
    const Case cases[] = {
        {"nothing", 0, 0, 0, 10, 10, 0, {0, 0, 5, 0, 0, 10, 10, 5, 0, 0}},
        {"gate exactly 2", 2, 0, 0, 0, 10, 0, {10, 0, 5, 0, 0, 0, 10, 5, 0, 0}},
        {"gate 1.999", 1.999f, 0, 0, 10, 10, 0, {0, 0, 5, 0, 0, 10, 10, 5, 0, 0}},
        {"envelope 12", 0, 12, 0, 10, -2, 0, {0, 10, 5, 0, 0, 10, 0, 5, 0, 0}},
        {"LFO 3", 0, 0, 3, 10, 10, -3, {0, 0, 8, 6, 0, 10, 10, 2, 0, 6}},
        {"LFO -7", 0, 0, -7, 10, 10, 7, {0, 0, 0, 0, 10, 10, 10, 10, 10, 0}},
    };
    // These names stand in the order of the leds column of the cases; both are read with the same
    // index.
    const char* ledNames[10] = {"outInGateLed",  "outInEnvLed",    "outInLFOLed",    "outInLFOPosLed",
                                "outInLFONegLed", "outOutGateLed", "outOutEnvLed",   "outOutLFOLed",
                                "outOutLFOPosLed", "outOutLFONegLed"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Module* m = rig.Create("MultiInverter");
        rig.Cv(1, c.gate, m, "inGate");
        rig.Cv(2, c.env, m, "inEnv");
        rig.Cv(3, c.lfo, m, "inLFO");
        rig.Run();
        EXPECT_EQ(Value(m, "outGate"), c.outGate);
        EXPECT_EQ(Value(m, "outEnv"), c.outEnv);
        EXPECT_EQ(Value(m, "outLFO"), c.outLfo);
        for (size_t k = 0; k < 10; ++k) EXPECT_EQ(Value(m, ledNames[k]), c.leds[k]) << ledNames[k];
    }
}

TEST(MultiInverter, NegatesAudioAndKeepsAnUnwiredOutputKnownSilent) {
    Rig rig;
    Module* m = rig.Create("MultiInverter");
    rig.ReadAsAudio(m, "outAudio", 1);
    rig.Run();
    // Without a wire the output is marked as zero for the largest possible block, not just for the
    // 22 samples of this run.
    EXPECT_EQ(Block(m, "outAudio").knownZeroFrames, qc4::kMaxBlockSize);
    EXPECT_EQ(Block(m, "outAudio").frames, qc4::kMaxBlockSize);
    rig.Signals().gen[0] = [](uint64_t t) { return std::sin(0.1f * float(t)); };
    rig.state->Connect(rig.src, "audio1", m, "inAudio");
    rig.Settle();
    const float* x = rig.Signals().audio[0].samples;
    // The comparison is exact because negation only flips the sign bit. It reads the source's own
    // buffer, so no sine has to be recomputed for the right time.
    for (size_t i = 0; i < 22; ++i) EXPECT_EQ(Sample(m, "outAudio", i), -x[i]) << i;
}

// --- Compare ----------------------------------------------------------------------------------

TEST(Compare, RanksTheWiredInputsAndComparesNeighbours) {
    struct Case {
        const char* name;
        float in[4];   // NaN: unwired
        float cmp[3], min, lowMid, highMid, max, delta;
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    // A comparison output is 10 where an input is strictly above the next one, with unwired inputs
    // as 0; the ranks use wired inputs alone. For "2 and 4", 0 > 3 fails, 3 > 0 and 0 > -1 hold,
    // and the ranks of -1 and 3 give both middle outputs a wired value. With three inputs the two
    // middle outputs share the median.
    const Case cases[] = {
        {"nothing", {none, none, none, none}, {0, 0, 0}, 0, 0, 0, 0, 0},
        {"2 and 4", {none, 3, none, -1}, {0, 10, 10}, -1, -1, 3, 3, 4},
        {"three", {1, 5, -2, none}, {0, 10, 0}, -2, 1, 1, 5, 7},
        {"four", {4, 3, 2, 1}, {10, 10, 10}, 1, 2, 3, 4, 3},
        {"equal", {2, 2, 2, 2}, {0, 0, 0}, 2, 2, 2, 2, 0},
    };
    const char* names[] = {"outCompare1", "outCompare2", "outCompare3"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Module* m = rig.Create("Compare");
        for (size_t k = 0; k < 4; ++k)
            if (c.in[k] == c.in[k]) rig.Audio(k + 1, c.in[k], m, "inSignal" + std::to_string(k + 1));
        rig.ReadAsAudio(m, "outDelta", 1);
        rig.Settle();
        for (size_t j = 0; j < 3; ++j) EXPECT_EQ(Sample(m, names[j], 5), c.cmp[j]) << names[j];
        EXPECT_EQ(Sample(m, "outMin", 5), c.min);
        EXPECT_EQ(Sample(m, "outLowMid", 5), c.lowMid);
        EXPECT_EQ(Sample(m, "outHighMid", 5), c.highMid);
        EXPECT_EQ(Sample(m, "outMax", 5), c.max);
        EXPECT_EQ(Sample(m, "outDelta", 5), c.delta);
    }
}

TEST(Compare, SingleInputDeltaSmoothsAtAudioRateAndLedsCountTrueSamples) {
    Rig rig;
    Module* m = rig.Create("Compare");
    rig.Signals().gen[0] = [](uint64_t t) { return t % 22 < 11 ? 4.0f : -4.0f; };
    rig.state->Connect(rig.src, "audio1", m, "inSignal1");
    rig.ReadAsAudio(m, "outDelta", 1);
    rig.Settle();
    // Input 1 above the unwired input 2 in half of each 22-sample block (aligned with the blocks).
    EXPECT_EQ(Value(m, "outCompareLed1"), 5.0f);
    // Inputs 2 and 3 are both unwired, and 0 > 0 is false, so this LED stays dark.
    EXPECT_EQ(Value(m, "outCompareLed2"), 0.0f);
    // |0.75 x + 0.25 previous|: the step from 4 to -4 shows as 2 for one sample.
    EXPECT_EQ(Sample(m, "outDelta", 10), 4.0f);
    // The smoothing takes the previous input, not the previous output: 0.75 x -4 + 0.25 x 4 = -2
    // here, and one sample later both terms are negative and the magnitude is 4 again.
    EXPECT_EQ(Sample(m, "outDelta", 11), 2.0f);
    EXPECT_EQ(Sample(m, "outDelta", 12), 4.0f);

    // Fed from a CV output: one value per block, |x|, over the whole buffer of an audio reader.
    rig.state->Disconnect(rig.src, "audio1", m, "inSignal1");
    rig.Cv(1, -3.0f, m, "inSignal1");
    rig.Settle();
    EXPECT_EQ(Sample(m, "outDelta", 0), 3.0f);
    EXPECT_EQ(Sample(m, "outDelta", 255), 3.0f);
}

TEST(Compare, SortGuardsAgainstValuesThatAreNotNumbers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    float s[4] = {nan, 3.0f, -inf, -1.0f};
    // NaN compares false with everything and would leave the order undefined, so values that are
    // not finite become 0 first: NaN and -infinity turn into the two zeros between -1 and 3.
    qc4::Compare::SortFinite(s, 4);
    EXPECT_EQ(s[0], -1.0f);
    EXPECT_EQ(s[1], 0.0f);
    EXPECT_EQ(s[2], 0.0f);
    EXPECT_EQ(s[3], 3.0f);

    // Through the module: NaN samples give no NaN rank outputs and false comparisons.
    Rig rig;
    Module* m = rig.Create("Compare");
    rig.Audio(1, nan, m, "inSignal1");
    rig.Audio(2, 2.0f, m, "inSignal2");
    rig.ReadAsAudio(m, "outMax", 1);
    rig.Settle();
    EXPECT_EQ(Sample(m, "outMax", 3), 2.0f);
    // The NaN input still counts as wired and is ranked as 0, which makes it the minimum beside 2.
    EXPECT_EQ(Sample(m, "outMin", 3), 0.0f);
    EXPECT_EQ(Sample(m, "outCompare1", 3), 0.0f);
}

}  // namespace
