// FM generators: the operator with its ratio table, pitch envelope and feedback noise, the FM
// core operator module and the three-operator FM voice.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/module.h"
#include "modules/generators/fm_core_operator.h"
#include "modules/generators/three_op_fm.h"
#include "platform/kiv_random.h"
#include "quillcore4/generators/qc4_fm_core_operator.h"
#include "quillcore4/generators/qc4_fm_operator.h"
#include "quillcore4/generators/qc4_three_op_fm.h"
#include "tests/support/catalogue_patch.h"
#include "tests/support/tone_measures.h"

namespace {

constexpr double kMiddleC = 261.62558;
constexpr double kTwoPi = 6.283185307179586;

using testsupport::CataloguePatch;

// Collects an audio output of a module through the engine, read as a consumer's input would.
struct Recorder {
    Recorder(Quorvelander::Module* m, const char* output) : module(m), name(output) {
        reader.ReadFrom(m->FindAudioOutput(output)->buffer);
    }
    std::vector<float> Take(Quorvelander::SynthState* state, size_t samples) {
        std::vector<float> y;
        const size_t block = state->GetBlockSize();
        while (y.size() < samples) {
            state->ProcessBlock();
            const float* s = module->FindAudioOutput(name)->buffer->Last()->samples;
            y.insert(y.end(), s, s + block);
        }
        y.resize(samples);
        return y;
    }
    Quorvelander::Module* module;
    const char* name;
    qc4::InputBuffer reader;
};

// Frequency from the rising zero crossings (interpolated).
double MeasureHz(const std::vector<float>& y, double rate) {
    double first = -1.0, last = -1.0;
    size_t count = 0;
    for (size_t i = 1; i < y.size(); ++i)
        if (y[i - 1] < 0.0f && y[i] >= 0.0f) {
            const double t = double(i - 1) + double(y[i - 1]) / (double(y[i - 1]) - double(y[i]));
            if (count++ == 0) first = t;
            last = t;
        }
    return count < 2 ? 0.0 : double(count - 1) * rate / (last - first);
}

// Largest difference from 5 sin(2 pi f t) over y.
double WorstSineError(const std::vector<float>& y, double f, double rate) {
    double worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
        worst = std::max(worst, std::fabs(double(y[i]) - 5.0 * std::sin(kTwoPi * f * double(i) / rate)));
    return worst;
}

using FMCoreModule = QuorvelanderModules::FMCoreOperator;
using ThreeOpModule = QuorvelanderModules::ThreeOpFM;

// --- The operator -------------------------------------------------------------------------------

TEST(FMOperator, RatioTableIndexAndFineSlideTowardTheNeighbours) {
    const std::vector<float> table = qc4::MakeFMRatioTable();
    struct Case {
        float index, fine, ratio;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.5f},  {1.0f, 0.0f, 1.0f},   {32.0f, 0.0f, 32.0f}, {31.0f, 5.0f, 32.0f},
        {1.0f, -5.0f, 0.5f}, {0.0f, -5.0f, 0.5f},  {32.0f, 5.0f, 32.0f}, {4.9f, 2.5f, 4.5f},
        {3.0f, -2.5f, 2.5f}, {40.0f, 0.0f, 32.0f}, {-3.0f, 0.0f, 0.5f},  {0.0f, 2.5f, 0.75f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(qc4::FMRatio(table, c.index, c.fine), c.ratio) << c.index << " " << c.fine;
    EXPECT_EQ(qc4::FMRatioIndex(table, 4.0f), 4.0f);
    EXPECT_EQ(qc4::FMRatioIndex(table, 0.5f), 0.0f);
}

TEST(FMOperator, FrequencyIsHeldBelowTheTopAndANegativeOneStopsThePhase) {
    struct Case {
        float rate, frequency, increment;
    };
    const Case cases[] = {
        {44100.0f, 30000.0f, 20000.0f / 44100.0f},
        {32000.0f, 30000.0f, 0.49f},
        {44100.0f, -50.0f, 0.0f},
        {44100.0f, std::nanf(""), 0.0f},
    };
    for (const Case& c : cases) {
        qc4::FMOperator op;
        op.Restart(c.rate, 0.44f);
        op.frequency = c.frequency;
        op.amplitudeTarget = 1.0f;
        op.levelTarget = 1.0f;
        op.PrepareBlock(22, false);
        EXPECT_FLOAT_EQ(op.phaseIncrement, c.increment) << c.frequency << " at " << c.rate;
        for (int i = 0; i < 22; ++i) EXPECT_TRUE(std::isfinite(op.ProcessSample(0.0f)));
    }
}

// Above C5 the modulation depth falls with the square root of the frequency: a fixed modulation
// input moves the phase less at twice C5 (by sqrt 0.5) than at C5.
TEST(FMOperator, IndexScaleFallsAboveC5) {
    for (float f : {523.25116f, 1046.5023f, 200.0f}) {
        qc4::FMOperator op;
        op.Restart(44100.0f, 0.44f);
        op.frequency = f;
        op.amplitudeTarget = op.levelTarget = 1.0f;
        op.PrepareBlock(22, false);
        const float expected = f > 523.25116f ? std::sqrt(523.25116f / f) : 1.0f;
        EXPECT_NEAR(op.indexScale.value, expected, 1e-6f) << f;
        // With x = 1.25 V the phase moves by 1.25 x 0.2 x 2 x scale = 0.5 x scale cycles at sample 0.
        const float y = op.ProcessSample(1.25f);
        EXPECT_NEAR(y, 5.0f * std::sin(float(kTwoPi) * 0.5f * expected), 2e-5f) << f;
    }
}

// Feedback above 2/3 of its maximum mixes in noise; at or below it nothing is drawn.
TEST(FMOperator, FeedbackNoiseIsDrawnOnlyInTheTopThirdOfTheRange) {
    kiv::SetRandomSeedForTesting(5);
    struct Case {
        float feedback;
        bool draws;
    };
    const Case cases[] = {{0.0f, false}, {0.44f * 2.0f / 3.0f, false}, {0.3f, true}, {0.44f, true}};
    for (const Case& c : cases) {
        qc4::FMOperator op;
        op.Restart(44100.0f, 0.44f);
        op.amplitudeTarget = op.levelTarget = 1.0f;
        op.feedbackTarget = c.feedback;
        op.PrepareBlock(64, false);
        const uint64_t before = op.noise.position;
        for (int i = 0; i < 64; ++i) op.ProcessSample(0.0f);
        EXPECT_EQ(op.noise.position != before, c.draws) << c.feedback;
    }
    kiv::ClearRandomSeedForTesting();
}

// A curve constant the modulated lin/exp knob can reach (up to 100) overflows e^k in single
// precision; the pitch must stay finite and follow the curve's shape.
TEST(FMOperator, PitchEnvelopeCurvesStayFiniteForEveryCurveConstant) {
    struct Case {
        float k;
        bool linear;
        float octavesAtRetrigger;
    };
    const Case cases[] = {{0.0f, true, 1.0f}, {10.0f, false, 1.0f}, {100.0f, false, 1.0f}};
    for (const Case& c : cases) {
        qc4::FMOperator op;
        op.Restart(44100.0f, 0.44f);
        op.frequency = 100.0f;
        op.pitchEnvAmount = 1.0f;
        op.linear = c.linear;
        op.clamp = !c.linear;
        op.curveK = c.k;
        op.curveNormaliser = c.linear ? 1.0f : 1.0f / (std::exp(c.k) - 1.0f);
        op.pitchEnvDecrement = 0.5f / 22.0f;   // half way down after one block
        op.PrepareBlock(22, true);
        EXPECT_NEAR(op.phaseIncrement * 44100.0f, 100.0f * std::exp2(c.octavesAtRetrigger), 1e-2f) << c.k;
        for (int i = 0; i < 22; ++i) op.ProcessSample(0.0f);
        op.PrepareBlock(22, false);
        const float half = c.linear ? 0.5f : float(std::expm1(double(c.k) * 0.5) / std::expm1(double(c.k)));
        EXPECT_NEAR(op.phaseIncrement * 44100.0f, 100.0f * std::exp2(half), 1e-2f) << c.k;
    }
}

// --- FM core operator ---------------------------------------------------------------------------

struct FMCoreOperatorModule : CataloguePatch {};

TEST_F(FMCoreOperatorModule, DefaultKnobsGiveAFiveVoltMiddleCSineFromPhaseZero) {
    Quorvelander::Module* m = Create("DigitalFMOne");
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->GetInputValue("inRatio"), 1.0f);
    EXPECT_FLOAT_EQ(m->GetInputValue("inLowPassFM2"), 6.393856f);
    Recorder rec(m, "outAudio");
    const std::vector<float> y = rec.Take(state, 4410);
    EXPECT_LT(WorstSineError(y, kMiddleC, 44100.0), 2e-3);
}

TEST_F(FMCoreOperatorModule, RatioKnobZeroPlaysAnOctaveDown) {
    Quorvelander::Module* m = Create("DigitalFMOne");
    ASSERT_NE(m, nullptr);
    m->SetInputValue("inRatio", 0.0f);
    Recorder rec(m, "outAudio");
    EXPECT_NEAR(MeasureHz(rec.Take(state, 44100), 44100.0), 130.81279, 0.01);
}

TEST_F(FMCoreOperatorModule, NegativeAmplitudeIsSilenceAndFeedbackStaysBounded) {
    Quorvelander::Module* m = Create("DigitalFMOne");
    ASSERT_NE(m, nullptr);
    m->SetInputValue("inAmplitude", -5.0f);
    Recorder rec(m, "outAudio");
    for (float v : rec.Take(state, 2200)) ASSERT_EQ(v, 0.0f);
    m->SetInputValue("inAmplitude", 10.0f);
    m->SetInputValue("inFeedbackAmount", 10.0f);
    for (float v : rec.Take(state, 22050)) ASSERT_LE(std::fabs(v), 5.0f);
}

TEST(FMCoreOperatorDsp, LowPassCutoffIsLimitedBelowHalfTheRate) {
    struct Case {
        float rate, knob, cutoff;
    };
    const Case cases[] = {
        {44100.0f, 6.2563524f, 20000.0f},
        {32000.0f, 6.2563524f, 15968.0f},
        {44100.0f, 1.9344244f, 1000.0f},
    };
    for (const Case& c : cases) {
        qc4::FMCoreOperator dsp(c.rate);
        dsp.inLowPassFM2.value = c.knob;
        dsp.Process(22);
        EXPECT_NEAR(dsp.LowPassCutoff(), c.cutoff, c.cutoff * 2e-6f) << c.rate;
        EXPECT_NEAR(dsp.LowPassG(), 2.0f * std::tan(3.1415927f * dsp.LowPassCutoff() / c.rate), 1e-6f);
    }
}

// The second FM input goes through the low-pass: a 10 kHz modulator passes nearly whole at the
// 22 kHz default but is weakened a lot at 1 kHz, while the first input is never filtered.
TEST(FMCoreOperatorDsp, OnlyTheSecondFmInputIsLowPassed) {
    auto sidebandLevel = [](int input, float knob) {
        qc4::FMCoreOperator dsp(44100.0f);
        dsp.inLowPassFM2.value = knob;
        dsp.inRatio.value = 1.0f;
        qc4::OutputBuffer modulator;
        dsp.inFM[input].ReadFrom(&modulator);
        std::vector<float> y;
        size_t t = 0;
        for (int b = 0; b < 2000; ++b) {
            float* m = modulator.BeginWrite(22);
            for (size_t i = 0; i < 22; ++i, ++t) m[i] = 2.0f * float(std::sin(kTwoPi * 10000.0 * double(t) / 44100.0));
            dsp.Process(22);
            y.insert(y.end(), dsp.outAudio.samples, dsp.outAudio.samples + 22);
        }
        dsp.inFM[input].ReadDefault();
        return testsupport::BlackmanHarrisToneAmplitude(y, 10000.0 + kMiddleC, 44100.0);
    };
    const double open = sidebandLevel(1, 6.393856f);
    const double closed = sidebandLevel(1, 1.9344244f);
    const double unfiltered = sidebandLevel(0, 1.9344244f);
    EXPECT_GT(open, 0.3);
    EXPECT_LT(testsupport::Decibels(closed / open), -30.0);
    EXPECT_NEAR(unfiltered, open, open * 0.05);
}

// --- Three-operator FM --------------------------------------------------------------------------

struct ThreeOpFMModule : CataloguePatch {
    qc4::ThreeOpFM& Dsp(Quorvelander::Module* m) { return static_cast<ThreeOpModule*>(m)->dsp(); }
};

TEST_F(ThreeOpFMModule, DefaultPatchDronesAMiddleCSineFromOperatorThreeOnly) {
    Quorvelander::Module* m = Create("ThreeOpFM");
    ASSERT_NE(m, nullptr);
    const char* names[] = {"inRatio1", "inRatio2", "inRatio3", "inVolume1", "inVolume2", "inVolume3"};
    const float values[] = {4.0f, 2.0f, 1.0f, 0.0f, 0.0f, 10.0f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(m->GetInputValue(names[i]), values[i]) << names[i];
    EXPECT_FLOAT_EQ(m->GetInputValue("inAttack2"), -5.643856f);
    EXPECT_FLOAT_EQ(m->GetInputValue("inSustain2"), 2.5f);
    EXPECT_FLOAT_EQ(m->GetInputValue("inRelease3"), -1.7369655f);
    Recorder rec(m, "outAudio");
    const std::vector<float> y = rec.Take(state, 4410);
    EXPECT_LT(WorstSineError(y, kMiddleC, 44100.0), 2e-3);
    EXPECT_FLOAT_EQ(*m->GetLedValuePtr("outInternalEnvLed3"), 10.0f);
    EXPECT_FLOAT_EQ(*m->GetLedValuePtr("outExternalEnvLed3"), 0.0f);
    // Renamed inputs of older patches still reach their ports.
    EXPECT_EQ(m->UpdateIOName("inDynamicsToADSR2"), "inVelocityToADSR2");
}

TEST(ThreeOpFMDsp, AlgorithmKnobRoundsHalvesUpAndIsLimited) {
    struct Case {
        float knob;
        int algorithm;
    };
    const Case cases[] = {{0.5f, 1}, {1.49f, 1}, {2.5f, 3}, {-1.0f, 0}, {4.0f, 3}, {2.0f, 2}};
    for (const Case& c : cases) {
        qc4::ThreeOpFM dsp(44100.0f);
        dsp.inAlgorithm.value = c.knob;
        dsp.Process(22);
        EXPECT_EQ(dsp.CurrentAlgorithm(), c.algorithm) << c.knob;
    }
}

// Each routing hears its own carriers: with only operator k's volume up, the output is a sine
// exactly when k is a carrier of the routing, else silence.
TEST(ThreeOpFMDsp, EachRoutingSoundsItsCarriersOnly) {
    const unsigned carriers[4] = {0b100, 0b101, 0b100, 0b111};
    for (int a = 0; a < 4; ++a)
        for (int k = 0; k < 3; ++k) {
            qc4::ThreeOpFM dsp(44100.0f);
            dsp.inAlgorithm.value = float(a);
            for (int i = 0; i < 3; ++i) dsp.inRatio[i].value = 1.0f;
            dsp.inVolume[k].value = 10.0f;
            float peak = 0.0f;
            for (int b = 0; b < 200; ++b) {
                dsp.Process(22);
                for (int i = 0; i < 22; ++i) peak = std::max(peak, std::fabs(dsp.outAudio.samples[i]));
            }
            const bool heard = (carriers[a] >> k) & 1u;
            if (heard)
                EXPECT_NEAR(peak, 5.0f, 0.01f) << "algorithm " << a << " operator " << k + 1;
            else
                EXPECT_EQ(peak, 0.0f) << "algorithm " << a << " operator " << k + 1;
        }
}

// Gate held low: the envelopes release to silence; a rising edge restarts all three, the pitch
// envelopes and (as the carrier was silent) the phases.
TEST(ThreeOpFMDsp, GateEdgeStartsEnvelopesAndRestartsSilentPhases) {
    qc4::ThreeOpFM dsp(44100.0f);
    for (int i = 0; i < 3; ++i) {
        dsp.inRatio[i].value = 2.0f;
        dsp.inAttack[i].value = -8.0f;
        dsp.inSustain[i].value = 10.0f;
        dsp.inRelease[i].value = -6.0f;
        dsp.inPitchEnvAmount[i].value = 1.0f;
    }
    dsp.inVolume[2].value = 10.0f;
    dsp.inGate.value = 0.0f;
    for (int b = 0; b < 400; ++b) dsp.Process(22);
    EXPECT_EQ(dsp.outAudio.samples[21], 0.0f);
    EXPECT_EQ(dsp.Operator(2).pitchEnvLevel, 0.0f);

    dsp.inGate.value = 5.0f;
    dsp.Process(22);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(dsp.Operator(i).pitchEnvLevel, 0.9f) << i;
        // The phases restarted at this block's first sample: 22 increments ago.
        EXPECT_NEAR(dsp.Operator(i).phase, 22.0f * dsp.Operator(i).phaseIncrement, 1e-4f) << i;
    }
    float peak = 0.0f;
    for (int b = 0; b < 100; ++b) {
        dsp.Process(22);
        for (int i = 0; i < 22; ++i) peak = std::max(peak, std::fabs(dsp.outAudio.samples[i]));
    }
    EXPECT_GT(peak, 4.5f);

    // A new rising edge while the carrier still sounds leaves the phases running.
    dsp.inGate.value = 0.0f;
    dsp.Process(22);
    dsp.inGate.value = 5.0f;
    const float before = dsp.Operator(2).phase;
    dsp.Process(22);
    const float expected = std::fmod(before + 22.0f * dsp.Operator(2).phaseIncrement, 1.0f);
    EXPECT_GT(std::fabs(dsp.Operator(2).phase - 22.0f * dsp.Operator(2).phaseIncrement), 1e-3f);
    EXPECT_NEAR(dsp.Operator(2).phase, expected, 0.05f);
}

TEST(ThreeOpFMDsp, ExternalEnvelopeReplacesTheAdsrAndSwapsTheLeds) {
    qc4::ThreeOpFM dsp(44100.0f);
    dsp.inVolume[2].value = 10.0f;
    dsp.inRatio[2].value = 1.0f;
    dsp.Process(22);
    EXPECT_EQ(dsp.outInternalEnvLed[2].value, 10.0f);
    dsp.inGate.value = 0.0f;          // the ADSR is released ...
    dsp.inExternalEnv[2].value = 10.0f;   // ... but the external envelope holds the operator open
    float peak = 0.0f;
    for (int b = 0; b < 50; ++b) {
        dsp.Process(22);
        for (int i = 0; i < 22; ++i) peak = std::max(peak, std::fabs(dsp.outAudio.samples[i]));
    }
    EXPECT_NEAR(peak, 5.0f, 0.01f);
    EXPECT_EQ(dsp.outExternalEnvLed[2].value, 10.0f);
    EXPECT_NEAR(dsp.outInternalEnvLed[2].value, 10.0f * std::pow(0.996f, 50.0f), 1e-3f);
}

// A CV source at the external FM input is turned into a ramp over the block, smoothed by the
// low-pass at half the rate over the block length (1002.3 Hz at 44.1 kHz with 22 samples).
TEST(ThreeOpFMDsp, CvAtExternalFmIsRampedAndSmoothed) {
    qc4::ThreeOpFM dsp(44100.0f);
    float cv = 0.0f;
    dsp.inExternalFM[2].SetVarSource(&cv);
    dsp.inVolume[2].value = 10.0f;
    dsp.inRatio[2].value = 1.0f;
    dsp.Process(22);
    EXPECT_NEAR(dsp.SmoothingCutoff(), 1002.2727f, 1e-3f);
    cv = 1.0f;
    // Replay the expected modulation: ramp 0..1 over 22 samples through the same low-pass.
    qc4::FMLowPass lp;
    const float g = 2.0f * std::tan(3.1415927f * dsp.SmoothingCutoff() / 44100.0f);
    const float phase0 = dsp.Operator(2).phase;
    dsp.Process(22);
    for (int k = 0; k < 22; ++k) {
        const float mod = lp.Step(float(k) / 21.0f + 1e-22f, g, 1.4142135f);
        const float phase = phase0 + float(k) * dsp.Operator(2).phaseIncrement;
        const float expected = 5.0f * std::sin((float(double(mod) * 0.2) * 2.0f + phase) * 6.2831855f);
        EXPECT_NEAR(dsp.outAudio.samples[k], expected, 2e-3f) << k;
    }
    dsp.inExternalFM[2].ReadDefault();
}

}  // namespace
