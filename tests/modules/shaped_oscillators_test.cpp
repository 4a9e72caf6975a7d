// The Compact, Stack and Rez oscillators: waveshape morph and sub FM, the detuned stack with its
// polynomial band limiting, the phase-distortion and rez waves; their spectra and limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quillcore4/generators/qc4_compact_vco.h"
#include "quillcore4/generators/qc4_rez_oscillator.h"
#include "quillcore4/generators/qc4_stack_vco.h"
#include "tests/support/tone_measures.h"

namespace {

constexpr double kMiddleC = 261.62558;
constexpr double kTwoPi = 6.283185307179586;

// Runs a DSP in blocks and gathers one of its outputs.
template <class Dsp>
std::vector<float> Render(Dsp& dsp, qc4::OutputBuffer& out, size_t samples, size_t block = 22) {
    std::vector<float> y;
    while (y.size() < samples) {
        dsp.Process(block);
        y.insert(y.end(), out.samples, out.samples + block);
    }
    y.resize(samples);
    return y;
}

float VoltsFor(double hertz) { return float(std::log2(hertz / kMiddleC)); }

// --- Compact VCO --------------------------------------------------------------------------------

TEST(CompactVco, WaveshapeFoldsAndMorphsFromSawToSquare) {
    struct Case {
        float knob;
        float folded;
        float sawWeight;
        float width;   // at middle C
    };
    const Case cases[] = {
        {0.0f, 0.0f, 1.0f, 0.95f},   {5.0f, 0.5f, 0.375f, 0.725f}, {10.0f, 1.0f, 0.0f, 0.5f},
        {-2.0f, 0.2f, 0.72f, 0.86f}, {12.0f, 0.8f, 0.12f, 0.59f},  {-25.0f, 0.5f, 0.375f, 0.725f},
    };
    for (const Case& c : cases) {
        const float s = qc4::CompactOscillator::Fold(c.knob);
        EXPECT_NEAR(s, c.folded, 1e-6f) << c.knob;
        EXPECT_NEAR(qc4::CompactOscillator::SawWeight(s), c.sawWeight, 1e-6f) << c.knob;
        EXPECT_NEAR(qc4::CompactOscillator::PulseWidth(s, 261.62558f), c.width, 1e-6f) << c.knob;
    }
    // Neither part of the pulse is shorter than 1/22050 s: at 11,025 Hz the width is held at 0.5.
    EXPECT_FLOAT_EQ(qc4::CompactOscillator::PulseWidth(0.0f, 11025.0f), 0.5f);
}

// Waveshape 10 is a square: half the period at each level, and the average is 0.
TEST(CompactVco, WaveshapeTenIsASquare) {
    qc4::CompactOscillator dsp(44100.0f);
    dsp.inFrequency.value = VoltsFor(100.0);
    dsp.inWaveshape.value = 10.0f;
    const std::vector<float> y = Render(dsp, dsp.outAudio, 44100);
    size_t high = 0, low = 0;
    double sum = 0.0;
    for (float v : y) {
        sum += v;
        if (std::fabs(v - 5.0f) < 1e-3f) ++high;
        if (std::fabs(v + 5.0f) < 1e-3f) ++low;
    }
    EXPECT_NEAR(double(high) / double(y.size()), 0.5, 0.01);
    EXPECT_NEAR(double(low) / double(y.size()), 0.5, 0.01);
    EXPECT_NEAR(sum / double(y.size()), 0.0, 0.01);
}

TEST(CompactVco, SubFmDepthsAndTheirLimitAtHighFrequencies) {
    struct Case {
        float subFM;
        float hertz;
        double half, threeQuarter;
    };
    const Case cases[] = {
        {0.0f, 261.62558f, 0.0, 0.0},  {5.0f, 261.62558f, 1.0, 0.0},
        {10.0f, 261.62558f, 0.5, 0.5}, {2.5f, 261.62558f, 0.375, 0.0},
        {5.0f, 13000.0f, 11025.0 / 13000.0, 0.0},
    };
    for (const Case& c : cases) {
        qc4::CompactOscillator dsp(44100.0f);
        dsp.inFrequency.value = VoltsFor(c.hertz);
        dsp.inSubFM.value = c.subFM;
        dsp.Process(22);
        EXPECT_NEAR(dsp.WeightHalf(), c.half, 1e-4) << c.subFM << " at " << c.hertz;
        EXPECT_NEAR(dsp.WeightThreeQuarter(), c.threeQuarter, 1e-4) << c.subFM << " at " << c.hertz;
    }
}

// A rising edge at the reset input restarts all three phases at the block's start: two
// oscillators with different pasts agree from then on (but for the one-sample band-limiting
// tail of the older steps); staying high does nothing more.
TEST(CompactVco, ResetEdgeRestartsAllThreePhases) {
    qc4::CompactOscillator a(44100.0f), b(44100.0f);
    for (qc4::CompactOscillator* d : {&a, &b}) {
        d->inFrequency.value = VoltsFor(300.0);
        d->inSubFM.value = 7.0f;
        d->inWaveshape.value = 3.0f;
    }
    Render(a, a.outAudio, 22 * 40);
    Render(b, b.outAudio, 22 * 57);
    a.inReset.value = b.inReset.value = 5.0f;
    const std::vector<float> ya = Render(a, a.outAudio, 22 * 30);
    const std::vector<float> yb = Render(b, b.outAudio, 22 * 30);
    for (size_t i = 2; i < ya.size(); ++i) ASSERT_NEAR(ya[i], yb[i], 1e-4f) << i;
    // Held high, it restarts nothing more: from the edge on the output is that of a new
    // oscillator left to run.
    qc4::CompactOscillator fresh(44100.0f);
    fresh.inFrequency.value = VoltsFor(300.0);
    fresh.inSubFM.value = 7.0f;
    fresh.inWaveshape.value = 3.0f;
    const std::vector<float> yf = Render(fresh, fresh.outAudio, 22 * 30);
    for (size_t i = 2; i < ya.size(); ++i) ASSERT_NEAR(ya[i], yf[i], 1e-4f) << i;
}

TEST(CompactVco, FirstSampleAfterAResetIsRepeated) {
    qc4::CompactOscillator dsp(44100.0f);
    dsp.inFrequency.value = VoltsFor(1000.0);
    Render(dsp, dsp.outAudio, 500);
    dsp.Reset();
    dsp.Process(22);
    EXPECT_EQ(dsp.outAudio.samples[0], dsp.outAudio.samples[1]);
    EXPECT_NE(dsp.outAudio.samples[1], dsp.outAudio.samples[2]);
}

// The bands of the Classic VCO's generators, which these waveforms reuse: below 10 kHz, where
// aliases are heard most, 40 dB under the fundamental; in the top octave 22 dB.
TEST(CompactVco, FiveKilohertzSawAndSquareKeepTheirAliasesDown) {
    for (float shape : {0.0f, 10.0f}) {
        qc4::CompactOscillator dsp(44100.0f);
        dsp.inFrequency.value = VoltsFor(5000.0);
        dsp.inWaveshape.value = shape;
        const std::vector<float> all = Render(dsp, dsp.outAudio, 4096 + 32768);
        const std::vector<float> tail(all.begin() + 4096, all.end());
        const double f0 = double(261.62558f * std::exp2(dsp.inFrequency.value));
        EXPECT_LT(testsupport::WorstAliasDecibels(tail, f0, 44100.0, 0.0, 10000.0), -40.0) << shape;
        EXPECT_LT(testsupport::WorstAliasDecibels(tail, f0, 44100.0, 10000.0, 22050.0), -22.0) << shape;
    }
}

// --- Stack VCO ----------------------------------------------------------------------------------

TEST(StackVco, StackAmountFadesTheOscillatorsInOneAfterAnother) {
    struct Case {
        float amount;
        float weights[7];
        size_t computed;
    };
    const Case cases[] = {
        {0.0f, {0, 0, 0, 0, 0, 0, 0}, 1},
        {5.0f, {1, 1, 1, 0.25f, 0, 0, 0}, 4},
        {10.0f, {1, 1, 1, 1, 1, 1, 1}, 7},
        {1.0f / 0.7f, {1, 0, 0, 0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        for (size_t k = 0; k < 7; ++k) EXPECT_NEAR(qc4::StackVCO::Weight(k, c.amount), c.weights[k], 1e-5f) << c.amount;
        qc4::StackVCO dsp(44100.0f);
        dsp.inStackAmount.value = c.amount;
        dsp.Process(22);
        EXPECT_EQ(dsp.ComputedOscillators(), c.computed) << c.amount;
    }
}

TEST(StackVco, StackZeroIsExactSilenceOnEveryOutput) {
    qc4::StackVCO dsp(44100.0f);
    dsp.inStackAmount.value = 0.0f;
    for (int b = 0; b < 100; ++b) {
        dsp.Process(22);
        for (qc4::OutputBuffer* o : {&dsp.outSaw, &dsp.outSquare, &dsp.outTriangle})
            for (int i = 0; i < 22; ++i) ASSERT_EQ(o->samples[i], 0.0f);
    }
}

// A new module: detune 5, all seven oscillators, the top one 1/24 octave and 2 Hz above the base.
TEST(StackVco, DetuneSpreadsUpwardsInPitchAndHertz) {
    struct Case {
        float detune;
        double topOctaves, topHertz;
    };
    const Case cases[] = {{5.0f, 1.0 / 24.0, 2.0}, {10.0f, 1.0 / 12.0, 4.0}, {0.0f, 0.001 / 12.0, 0.004}};
    for (const Case& c : cases) {
        qc4::StackVCO dsp(44100.0f);
        dsp.inDetune.value = c.detune;
        dsp.Process(22);
        EXPECT_NEAR(dsp.OscillatorFrequency(0), kMiddleC, 1e-3);
        EXPECT_NEAR(dsp.OscillatorFrequency(6), kMiddleC * std::exp2(c.topOctaves) + c.topHertz, 2e-3) << c.detune;
        // The others lie on a square law between.
        const double g3 = 9.0 / 36.0;
        EXPECT_NEAR(dsp.OscillatorFrequency(3), kMiddleC * std::exp2(c.topOctaves * g3) + c.topHertz * g3, 2e-3);
    }
}

// One oscillator's waveforms are a +-1 saw, square and triangle, x 5 x weight / sqrt 7.
TEST(StackVco, OneOscillatorGivesFullSizeWaveforms) {
    qc4::StackVCO dsp(44100.0f);
    dsp.inStackAmount.value = 1.0f / 0.7f;
    dsp.inFrequency.value = VoltsFor(100.0);
    std::vector<float> saw, square, triangle;
    for (int b = 0; b < 400; ++b) {
        dsp.Process(22);
        saw.insert(saw.end(), dsp.outSaw.samples, dsp.outSaw.samples + 22);
        square.insert(square.end(), dsp.outSquare.samples, dsp.outSquare.samples + 22);
        triangle.insert(triangle.end(), dsp.outTriangle.samples, dsp.outTriangle.samples + 22);
    }
    const float full = 5.0f / std::sqrt(7.0f);
    for (const std::vector<float>* y : {&saw, &square, &triangle}) {
        float lo = 0.0f, hi = 0.0f;
        for (size_t i = 100; i < y->size(); ++i) {
            lo = std::min(lo, (*y)[i]);
            hi = std::max(hi, (*y)[i]);
        }
        EXPECT_NEAR(hi, full, 0.05f);
        EXPECT_NEAR(lo, -full, 0.05f);
    }
}

// A negative frequency (through the hertz offset) used to give a negative increment: the phase
// wrapped only above 1 and the polynomial grew without bound. It is held at 1e-6 Hz.
TEST(StackVco, ANegativeFrequencyIsHeldAtTheLowestAndStaysBounded) {
    qc4::StackVCO dsp(44100.0f);
    dsp.inFrequency.value = -4.0f;
    dsp.inFrequencyHertz.value = -1000.0f;
    float peak = 0.0f;
    for (int b = 0; b < 2000; ++b) {
        dsp.Process(22);
        for (qc4::OutputBuffer* o : {&dsp.outSaw, &dsp.outSquare, &dsp.outTriangle})
            for (int i = 0; i < 22; ++i) {
                ASSERT_TRUE(std::isfinite(o->samples[i]));
                peak = std::max(peak, std::fabs(o->samples[i]));
            }
    }
    for (size_t k = 0; k < 7; ++k) EXPECT_GE(dsp.OscillatorFrequency(k), qc4::StackVCO::kLowestHertz);
    EXPECT_LE(peak, 1.01f * 7.0f * 5.0f / std::sqrt(7.0f));   // seven in phase, 1 % for rounding
    // And it comes back to a normal tone.
    dsp.inFrequencyHertz.value = 0.0f;
    dsp.inFrequency.value = 0.0f;
    for (int b = 0; b < 100; ++b) dsp.Process(22);
    EXPECT_NEAR(dsp.OscillatorFrequency(0), kMiddleC, 1e-3);
}

// The history is rebuilt for a new increment at the current phase: an octave jump mid-ramp
// moves the saw by no more than its ordinary per-sample slope (the start phase is random, so the
// jump waits for a block that ends low on the ramp, far from the saw's fall; the random seed
// is the object's address, so the test must hold for every start phase).
TEST(StackVco, FrequencyChangeLeavesNoStep) {
    qc4::StackVCO dsp(44100.0f);
    dsp.inStackAmount.value = 1.0f / 0.7f;
    dsp.inFrequency.value = VoltsFor(110.0);
    const float full = 5.0f / std::sqrt(7.0f);
    // The samples checked before the jump must lie on the rising ramp too: a fall that ends a
    // block can leave its last sample in range.
    const auto endsOnTheRamp = [full](const std::vector<float>& y) {
        for (size_t i = y.size() - 6; i < y.size(); ++i)
            if (!(y[i] > -0.9f * full && y[i] < -0.3f * full && y[i] > y[i - 1])) return false;
        return true;
    };
    std::vector<float> y = Render(dsp, dsp.outSaw, 22 * 10);
    for (int b = 0; b < 100 && !endsOnTheRamp(y); ++b) {
        const std::vector<float> more = Render(dsp, dsp.outSaw, 22);
        y.insert(y.end(), more.begin(), more.end());
    }
    ASSERT_TRUE(endsOnTheRamp(y));
    const size_t change = y.size();
    dsp.inFrequency.value = VoltsFor(220.0);
    const std::vector<float> after = Render(dsp, dsp.outSaw, 22);
    y.insert(y.end(), after.begin(), after.end());
    const float slope = 2.0f * full * 220.0f / 44100.0f;
    for (size_t i = change - 5; i + 1 < y.size(); ++i) EXPECT_LT(std::fabs(y[i + 1] - y[i]), slope * 1.5f) << i - change;
}

// Fourth-order polynomial band limiting: a 5 kHz sawtooth's or square's aliases stay 50 dB under
// the fundamental below 10 kHz (the third difference suppresses low folded partials most) and
// 26 dB in the top octave, where the folded fifth and sixth harmonics land. A naive
// sawtooth's seventh harmonic alone folds to 9.1 kHz at -17 dB.
TEST(StackVco, FiveKilohertzWaveformsKeepTheirAliasesDown) {
    qc4::StackVCO dsp(44100.0f);
    dsp.inStackAmount.value = 1.0f / 0.7f;
    dsp.inFrequency.value = VoltsFor(5000.0);
    std::vector<float> saw, square;
    for (int b = 0; b < (4096 + 32768) / 22; ++b) {
        dsp.Process(22);
        if (b * 22 < 4096) continue;
        saw.insert(saw.end(), dsp.outSaw.samples, dsp.outSaw.samples + 22);
        square.insert(square.end(), dsp.outSquare.samples, dsp.outSquare.samples + 22);
    }
    const double f0 = dsp.OscillatorFrequency(0);
    for (const std::vector<float>* y : {&saw, &square}) {
        EXPECT_LT(testsupport::WorstAliasDecibels(*y, f0, 44100.0, 0.0, 10000.0), -50.0);
        EXPECT_LT(testsupport::WorstAliasDecibels(*y, f0, 44100.0, 10000.0, 22050.0), -26.0);
    }
}

// --- Rez oscillator -----------------------------------------------------------------------------

TEST(RezOscillator, WithoutDistortionTheMainWaveIsARaisedCosineFromMinusFive) {
    qc4::RezOscillator dsp(44100.0f);
    dsp.inPhaseDistortion.value = 0.0f;
    const std::vector<float> y = Render(dsp, dsp.outPhaseDistortion, 4410);
    EXPECT_EQ(y[0], -5.0f);
    for (size_t i = 0; i < y.size(); ++i) {
        const double p = std::fmod(kMiddleC * double(i) / 44100.0, 1.0);
        ASSERT_NEAR(y[i], 10.0 * (0.5 - 0.5 * std::cos(kTwoPi * p)) - 5.0, 2e-3) << i;
    }
}

// Full distortion passes the first half of the cosine within 1 % of the cycle; from 5 V up the
// depth fades to nothing, and between 1 and 5 V along 1 - ((pitch - 1)/4)^2.
TEST(RezOscillator, DistortionDepthAndItsFadeWithPitch) {
    struct Case {
        float pitch;
        float peakAt;   // fraction of the cycle where the wave reaches +5
    };
    const float depth3 = 1.0f - 0.25f;   // at 3 V
    const Case cases[] = {
        {-3.0f, 0.01f},
        {3.0f, 0.5f - 0.49f * depth3},
        {5.0f, 0.5f},
        {6.0f, 0.5f},
    };
    for (const Case& c : cases) {
        qc4::RezOscillator dsp(44100.0f);
        dsp.inFrequency.value = c.pitch;
        const double f = kMiddleC * std::exp2(double(c.pitch));
        const size_t period = size_t(44100.0 / f);
        const std::vector<float> y = Render(dsp, dsp.outPhaseDistortion, std::max<size_t>(period, 22) + 22);
        size_t at = 0;
        for (size_t i = 0; i < period; ++i)
            if (y[i] > y[at]) at = i;
        EXPECT_NEAR(double(at) / (44100.0 / f), c.peakAt, 1.5 / double(period) + 1e-3) << c.pitch;
    }
}

// Each wrap of the main phase restarts the rez wave at the matching fraction of its period, so
// the rez output repeats with the main period whatever the rez frequency.
TEST(RezOscillator, RezWaveIsSyncedToTheMainPeriod) {
    qc4::RezOscillator dsp(44100.0f);
    dsp.inFrequency.value = 0.0f;
    dsp.inFrequencyHertz.value = 441.0f - 261.62558f;   // a period of 100 samples
    dsp.inRezFrequency.value = 2.37f;
    dsp.inRezFM.value = 5.0f;
    const std::vector<float> y = Render(dsp, dsp.outRez, 4400);
    for (size_t i = 1000; i + 100 < y.size(); ++i) ASSERT_NEAR(y[i + 100], y[i], 0.05f) << i;
    float lo = 5.0f, hi = -5.0f;
    for (float v : y) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_GE(lo, -5.0f);
    EXPECT_LE(hi, 5.0f);
}

TEST(RezOscillator, ABlockOfNoSamplesTakesThePendingResetOnly) {
    qc4::RezOscillator dsp(44100.0f);
    dsp.inPhaseDistortion.value = 0.0f;
    Render(dsp, dsp.outPhaseDistortion, 1000);
    dsp.Reset();
    dsp.Process(0);
    dsp.Process(22);
    EXPECT_EQ(dsp.outPhaseDistortion.samples[0], -5.0f);
}

// A main frequency driven to its floor right after a fast one: the wrap puts the rez restart
// point billions of rez periods on; reducing it must not stall the audio thread.
TEST(RezOscillator, ATinyMainFrequencyAtAWrapDoesNotStall) {
    qc4::RezOscillator dsp(44100.0f);
    dsp.inFrequency.value = 5.0f;
    dsp.inRezFrequency.value = 6.0f;
    Render(dsp, dsp.outRez, 1000);
    dsp.inFrequency.value = -5.0f;
    dsp.inFrequencyHertz.value = -100.0f;
    for (int b = 0; b < 10; ++b) {
        dsp.Process(22);
        for (int i = 0; i < 22; ++i) ASSERT_TRUE(std::isfinite(dsp.outRez.samples[i]));
    }
}

}  // namespace
