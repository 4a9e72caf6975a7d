// The generic exciter and the modal voice built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/module.h"
#include "modules/generators/ulvex_oscillator.h"
#include "platform/kiv_random.h"
#include "quillcore4/filters/qc4_modal_bodies.h"
#include "quillcore4/generators/qc4_generic_exciter.h"
#include "quillcore4/generators/qc4_ulvex_oscillator.h"
#include "support/catalogue_patch.h"
#include "support/module_sweep.h"
#include "support/tone_measures.h"

namespace {

using qc4::GenericExciter;
using Quorvelander::Module;
using namespace qc4::modal;

// Pitch of the voice with its tuning inputs at 0. The expected partials are k times this value,
// and one volt on inFrequency doubles it.
constexpr float kMiddleC = 261.62558f;

// Pins the random seed for as long as the object lives. Declare it before the exciter it serves:
// the seed is then set when the exciter is built, and cleared after the exciter is destroyed.
struct FixedSeed {
    explicit FixedSeed(uint32_t seed) { kiv::SetRandomSeedForTesting(seed); }
    ~FixedSeed() { kiv::ClearRandomSeedForTesting(); }
};

// Runs an exciter block by block with the trigger input given per block; returns every sample.
std::vector<float> Excite(GenericExciter& e, const std::vector<float>& trigger, size_t n) {
    // Entry b of the trigger list covers samples b x n to (b + 1) x n - 1, which is how the tests
    // turn block numbers into sample indices. The exciter keeps its state between calls.
    std::vector<float> y;
    for (float t : trigger) {
        e.inTrigOrEnv.value = t;
        e.Process(n);
        const float* o = e.output.Last()->samples;
        y.insert(y.end(), o, o + n);
    }
    return y;
}

// ---- Generic exciter ----

TEST(GenericExciter, ATriggerStrikesOnceOnSampleZeroOfItsRisingBlock) {
    const size_t n = 16;
    GenericExciter held(44100.0f), brief(44100.0f);
    // High for three blocks, against high for one block: the same single strike.
    const std::vector<float> a = Excite(held, {0, 0, 5, 5, 5, 0, 0, 0, 0, 0}, n);
    const std::vector<float> b = Excite(brief, {0, 0, 5, 0, 0, 0, 0, 0, 0, 0}, n);
    // The comparison is exact, so the length of the high stretch may not change even one bit of
    // the output.
    ASSERT_EQ(a, b);
    for (size_t i = 0; i < 2 * n; ++i) EXPECT_LT(std::fabs(a[i]), 1e-12f) << "nothing before the edge, sample " << i;
    EXPECT_GT(std::fabs(a[2 * n]), 1e-3f) << "the strike is on the first sample of the rising block";
    // A second rising edge strikes again.
    GenericExciter twice(44100.0f);
    const std::vector<float> c = Excite(twice, {0, 0, 5, 0, 0, 5, 0, 0, 0, 0}, n);
    // Both runs get the same input up to block 4, so a difference at sample 80, the first of block
    // 5, comes from the second edge. The low blocks 3 and 4 are what make that edge a rising one.
    EXPECT_NE(c[5 * n], b[5 * n]);
}

// The cases place the border between 0.4, still impulses, and 0.5, already noise. On the negative
// side -0.4 gives impulses, while -0.6 counts as noise rather than being held at mode 0.
TEST(GenericExciter, ModeValueSelectsImpulsesOrNoise) {
    struct Case {
        float mode;
        bool noise;
    };
    const Case cases[] = {{-0.6f, true}, {0.4f, false}, {0.5f, true}, {0.0f, false}, {-0.4f, false}, {1.0f, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(GenericExciter::ModeNumber(c.mode) != 0, c.noise) << c.mode;
        // Noise depends on the seed, impulses do not.
        std::vector<float> runs[2];
        for (uint32_t seed : {1u, 2u}) {
            // The seed has to be in place before the exciter is constructed, in case it draws its
            // seed there.
            FixedSeed fixed(seed);
            GenericExciter e(44100.0f);
            e.inMode.value = c.mode;
            runs[seed - 1] = Excite(e, {0, 5, 5, 5, 5}, 32);
        }
        EXPECT_EQ(runs[0] != runs[1], c.noise) << c.mode;
        // Two silent runs would also compare equal, so the impulse cases need proof that something
        // sounded.
        double energy = 0.0;
        for (float v : runs[0]) energy += double(v) * v;
        EXPECT_GT(energy, 1e-6) << c.mode;
    }
}

// The input is held at -20 from below, so -25 gives exactly the same tiny factor, which is above
// 0. An input of 0 is unity gain.
TEST(GenericExciter, VelocityFactorPieces) {
    EXPECT_EQ(GenericExciter::VelocityFactor(-20.0f), 3.510952e-17f);
    EXPECT_EQ(GenericExciter::VelocityFactor(-25.0f), 3.510952e-17f);
    EXPECT_EQ(GenericExciter::VelocityFactor(0.0f), 1.0f);
    EXPECT_NEAR(GenericExciter::VelocityFactor(10.0f), 8.81, 0.005);
    // The two pieces meet where u = 11.
    const float v = (11.0f - 64.0f) / 12.6f;
    // With u = 12.6 v + 64 the border lies at v = -53 / 12.6, about -4.206. Sampling 1e-4 to
    // either side exposes a step between the pieces.
    EXPECT_NEAR(GenericExciter::VelocityFactor(v - 1e-4f), GenericExciter::VelocityFactor(v + 1e-4f), 2e-4f);
}

// Positive colour raises the lowpass Q, 32 times at 5, and leaves the highpass 8 octaves down.
// Negative colour keeps the Q and brings the highpass up to the lowpass. The approach is curved:
// halfway, at -2.5, the distance is 2 octaves, not 4.
TEST(GenericExciter, ColourShapesBothFilters) {
    struct Case {
        float colour;
        float lowpassQ;
        float highpassOctavesBelow;
    };
    for (const Case& c : {Case{5.0f, 22.627417f, 8.0f}, Case{0.0f, 0.70710677f, 8.0f}, Case{-5.0f, 0.70710677f, 0.0f},
                          Case{-2.5f, 0.70710677f, 2.0f}}) {
        GenericExciter e(44100.0f);
        e.inColor.value = c.colour;
        e.Process(8);
        EXPECT_NEAR(1.0f / e.lowpass.k, c.lowpassQ, 1e-4f) << c.colour;
        EXPECT_NEAR(std::log2(e.lowpass.cutoff / e.highpass.cutoff), c.highpassOctavesBelow, 1e-4f) << c.colour;
        // The lowpass stays at 1000 Hz whatever the colour, so the octave distances fix the
        // highpass: 250 Hz at -2.5 and about 3.9 Hz at 0.
        EXPECT_NEAR(e.lowpass.cutoff, 1000.0f, 0.01f);
    }
}

TEST(GenericExciter, NoiseEnvelopeOfAOneBlockTrigger) {
    const size_t n = 32;
    const float rate = 44100.0f;
    GenericExciter e(rate);
    e.inMode.value = 1.0f;
    std::vector<float> levels;
    for (float t : {5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}) {
        e.inTrigOrEnv.value = t;
        e.Process(n);
        levels.push_back(e.envelopeLevel);
    }
    // Rises one unit per block towards 0.5, then aims at 10 - g with a release of 0.02 / Y s per unit.
    EXPECT_FLOAT_EQ(levels[0], 0.5f);
    // The trigger is already low in this block, yet the level still climbs: a one-block trigger
    // reaches 1.5 before the release begins.
    EXPECT_NEAR(levels[1], 1.5f, 1e-5f);
    const float g = 1.9344244f;
    EXPECT_NEAR(e.releaseTime, 0.02f / std::exp2(g), 1e-7f);
    const float peak = *std::max_element(levels.begin(), levels.end());
    EXPECT_LE(peak, 10.0f - g + 1e-4f);
    // Then falls by 1 / (release x rate) per sample to 0.
    EXPECT_FLOAT_EQ(peak, 1.5f);
    // The release time is about 0.00523 s, so a block of 32 samples drops the level by about
    // 0.139. Ten such drops take 1.5 to about 0.11, still above 0. With a longer trigger list the
    // level would reach 0 and the constant step would no longer hold.
    for (size_t b = 2; b < levels.size(); ++b)
        EXPECT_NEAR(levels[b - 1] - levels[b], float(n) / (e.releaseTime * rate), 1e-4f) << "block " << b;
}

// ---- The voice ----

struct Voice {
    qc4::UlvexOscillator osc;
    explicit Voice(float rate = 44100.0f) : osc(rate) {
        // At this setting the mode ratios are whole numbers. The tests below depend on that when
        // they look for partial k at k x f0, and when they multiply an amplitude by k to undo the
        // division by the ratio.
        osc.resonator.inObject.value = 6.0f;
        osc.inDecay.value = 9.0f;
    }
    // Runs `blocks` blocks of n; the trigger goes high in block `strike` (none when negative).
    std::vector<float> Run(size_t blocks, size_t n, long strike = 0) {
        // The block count restarts with each call while the oscillator keeps its state, so a
        // second call continues the earlier ring and `strike` counts from the start of that call.
        std::vector<float> y;
        for (size_t b = 0; b < blocks; ++b) {
            // Comparing as signed lets -1 match no block. After a one-block call that struck, the
            // trigger is still high, so a following call with strike 0 would present no rising
            // edge.
            osc.exciter.inTrigOrEnv.value = long(b) == strike ? 5.0f : 0.0f;
            osc.Process(n);
            const float* o = osc.limiter.outputs[0].Last()->samples;
            y.insert(y.end(), o, o + n);
        }
        return y;
    }
};

TEST(UlvexOscillator, HarmonicBodyRingsAtEveryPartialUpTo71) {
    Voice v;
    v.osc.inDecay.value = 12.0f;
    // 2101 blocks of 21 samples make 44121 samples, just over one second. That resolves tones
    // about 1 Hz apart, far finer than the 262 Hz between partials.
    const std::vector<float> y = v.Run(44100 / 21 + 1, 21);
    ASSERT_EQ(v.osc.resonator.activeModes, 71u);
    const double rate = 44100.0;
    const double f = kMiddleC;
    // The top partial is below the 20000 Hz limit at this rate, where 76 partials would fit. The
    // series therefore ends because the modes run out, not because frequencies are held at the
    // limit.
    EXPECT_NEAR(71.0 * f, 18575.0, 1.0);
    for (int k : {1, 2, 3, 5, 8, 13, 21, 34, 55, 70, 71}) {
        const double peak = testsupport::HannToneAmplitude(y, k * f, rate);
        // Halfway between two partials there is no mode, so this is the floor the peak must exceed
        // by 20 dB, ten times in amplitude.
        const double between = testsupport::HannToneAmplitude(y, (k + 0.5) * f, rate);
        EXPECT_GT(testsupport::Decibels(peak / between), 20.0) << "partial " << k;
    }
    // Nothing rings above the 71st partial.
    EXPECT_LT(testsupport::HannToneAmplitude(y, 72.0 * f, rate), 0.1 * testsupport::HannToneAmplitude(y, 71.0 * f, rate));
}

// Even partials of a string have a node at its middle, so a strike there cannot excite them. The
// test checks this first in the mode amplitudes and then in the sound.
TEST(UlvexOscillator, StruckInTheMiddleTheEvenPartialsVanish) {
    Voice v;
    v.osc.resonator.inPosition.value = 10.0f;
    v.osc.inDecay.value = 14.0f;
    const std::vector<float> y = v.Run(44100 / 21 + 1, 21);
    // Index i is partial i + 1, so even indices hold the odd partials and i + 1 the even one
    // above. The loop ends with partials 69 and 70, since the 71st has no partner.
    for (size_t i = 0; i + 1 < 71; i += 2)
        EXPECT_LT(testsupport::Decibels(v.osc.resonator.amplitude[i + 1] / v.osc.resonator.amplitude[i]), -60.0) << i;
    const double f = kMiddleC;
    for (int k : {1, 3, 5, 7}) {
        const double odd = testsupport::HannToneAmplitude(y, k * f, 44100.0);
        const double even = testsupport::HannToneAmplitude(y, (k + 1) * f, 44100.0);
        EXPECT_LT(testsupport::Decibels(even / odd), -60.0) << "partial " << k + 1;
    }
}

TEST(UlvexOscillator, ResonatorKnobBlendsTables) {
    struct Case {
        float knob;
        Body lower;
        Body upper;
        float weight;
    };
    const auto& t = OscillatorTables();
    for (const Case& c : {Case{7.0f, kString, kFreeBar, 0.25f}, Case{5.0f, kRectangularPlate, kString, 0.5f},
                          Case{10.0f, kTunedBar, kTunedBar, 0.0f}, Case{2.0f, kCircularMembrane, kCircularMembrane, 0.0f}}) {
        Voice v;
        v.osc.resonator.inObject.value = c.knob;
        v.Run(1, 16);
        // The weight is the share of the upper body: at knob 7 each ratio is 0.25 x free bar +
        // 0.75 x string. Where both bodies are the same, the table must come through unblended.
        for (size_t i = 0; i < 71; ++i)
            EXPECT_FLOAT_EQ(v.osc.resonator.ratio[i], c.weight * t.ratio[c.upper][i] + (1.0f - c.weight) * t.ratio[c.lower][i])
                << c.knob << " " << i;
    }
}

TEST(UlvexOscillator, ModeFrequenciesStopAtTheRatesLimit) {
    struct Case {
        float rate;
        float volts;
        float limit;
    };
    for (const Case& c : {Case{44100.0f, 0.0f, 20000.0f}, Case{44100.0f, 1.0f, 20000.0f}, Case{32000.0f, 1.0f, 14400.0f}}) {
        Voice v(c.rate);
        v.osc.inFrequency.value = c.volts;
        v.Run(1, 16);
        const float f0 = kMiddleC * std::exp2(c.volts);
        // Modes past the limit are held at it rather than dropped. At one volt f0 is 523.25 Hz, so
        // at 44.1 kHz modes 39 to 71 sit at 20000 Hz, and at 32 kHz modes 28 to 71 sit at 14400
        // Hz.
        for (size_t i = 0; i < 71; ++i) {
            const float want = std::min(f0 * float(i + 1), c.limit);
            // atan(x) x rate / pi turns tan(pi x f / rate) back into f, so the comparison is made
            // in hertz.
            const float got = std::atan(v.osc.resonator.modes[i].g) * c.rate / 3.1415927f;
            ASSERT_NEAR(got, want, want * 2e-4f) << c.rate << " " << c.volts << " mode " << i;
        }
    }
}

TEST(UlvexOscillator, ToneTiltsPerOctaveAndNeverRaisesTheSum) {
    Voice flat, up, down;
    up.osc.resonator.inTilt.value = 5.0f;
    down.osc.resonator.inTilt.value = -5.0f;
    for (Voice* v : {&flat, &up, &down}) v->Run(1, 16);
    // Octave of the mode number: 1 -> 0, 2 -> 1, 3-5 -> 2, 6-11 -> 3, 12-22 -> 4 ...
    auto octave = [](int k) { return int(std::floor(std::log2(double(k)) + 0.5)); };
    // The sums are taken before the division by the mode ratio, because that is the total the
    // upward tilt preserves. Summing the stored amplitudes directly would give a different figure.
    double sumFlat = 0.0, sumUp = 0.0, sumUpRaw = 0.0;
    for (int k = 1; k <= 71; ++k) {
        const float base = flat.osc.resonator.amplitude[k - 1];
        sumFlat += base * k;   // before the division by the ratio
        sumUpRaw += base * k * std::pow(2.0, octave(k));
        sumUp += up.osc.resonator.amplitude[k - 1] * k;
        // A downward tilt halves per octave with no rescaling, so mode 6, three octaves up, keeps
        // an eighth of its level and the sum falls.
        EXPECT_NEAR(down.osc.resonator.amplitude[k - 1], base * std::pow(0.5, octave(k)), 1e-6 * base + 1e-12) << k;
    }
    // An upward tilt doubles per octave and then scales the whole set back to the flat sum. Mode 6
    // ends at 8 x scale times its flat level, and mode 1 ends below its own.
    const double scale = sumFlat / sumUpRaw;
    for (int k = 1; k <= 71; ++k)
        EXPECT_NEAR(up.osc.resonator.amplitude[k - 1], flat.osc.resonator.amplitude[k - 1] * std::pow(2.0, octave(k)) * scale,
                    1e-5 * flat.osc.resonator.amplitude[k - 1] * std::pow(2.0, octave(k)))
            << k;
    EXPECT_NEAR(sumUp, sumFlat, 1e-4 * sumFlat);
}

// The counts fit 1 + 7 x knob: 0.42857146 is just above 3 / 7 and gives 4, and 10 gives 71.
TEST(UlvexOscillator, DensityPicksTheModeCount) {
    const std::pair<float, size_t> cases[] = {{0.42857146f, 4}, {2.2857144f, 17}, {4.2857146f, 31}, {10.0f, 71}};
    for (const auto& c : cases) {
        Voice v;
        v.osc.resonator.inModeCount.value = c.first;
        v.Run(1, 16);
        EXPECT_EQ(v.osc.resonator.activeModes, c.second);
        EXPECT_EQ(v.osc.resonator.amplitude[c.second - 1] > 0.0f, true);
        // The first mode past the count must be exactly 0. With all 71 in use there is no next
        // mode to look at.
        if (c.second < 71) EXPECT_EQ(v.osc.resonator.amplitude[c.second], 0.0f);
    }
}

TEST(UlvexOscillator, ReleasedGateShortensTheDecayByTheAmount) {
    Voice v;
    v.osc.inGateToDecay.value = 5.0f;
    v.Run(2, 16);
    EXPECT_EQ(v.osc.resonator.inResonance.value, 9.0f);
    EXPECT_EQ(v.osc.outGateLed.value, 10.0f);
    v.osc.inGateToDecay.value = 0.0f;
    // Strike -1 keeps the trigger low, so the gate is the only input that changes. The default
    // amount of -7 then takes the decay from 9 to 2.
    v.Run(1, 16, -1);
    EXPECT_EQ(v.osc.resonator.inResonance.value, 2.0f);
}

TEST(UlvexOscillator, TuningThatFallsToZeroOrBelowLeavesNoNaNBehind) {
    // The lowest the knobs reach stays positive.
    Voice low;
    low.osc.inFrequency.value = -5.0f;
    low.osc.inFrequencyFine.value = -5.0f;
    low.osc.inFrequencyHertz.value = -5.0f;
    low.Run(1, 16);
    // Fine tuning of -5 is one semitone, a twelfth of an octave. The hertz offset is added after
    // the exponential: 261.63 / 32 is 8.18, a semitone lower is 7.72, and less 5 Hz leaves about
    // 2.72 Hz.
    EXPECT_NEAR(low.osc.Frequency(), kMiddleC * std::exp2(-5.0f - 1.0f / 12.0f) - 5.0f, 1e-4f);
    EXPECT_GT(low.osc.Frequency(), 2.6f);

    // Modulation can take the hertz offset far below: the voice keeps finite states and sounds
    // again once the tuning comes back.
    for (float hertz : {-261.62558f, -1000.0f, std::nanf("")}) {
        Voice v;
        v.osc.inFrequencyHertz.value = hertz;
        for (float s : v.Run(20, 16, 2)) ASSERT_TRUE(std::isfinite(s)) << hertz;
        // The three offsets reach zero, a negative frequency and NaN. NaN fails every ordered
        // comparison, so the limit must fall back to the minimum when its comparison fails, not
        // only when the value is too low.
        EXPECT_EQ(v.osc.Frequency(), qc4::UlvexOscillator::kMinimumHz) << hertz;
        EXPECT_FLOAT_EQ(v.osc.resonator.inPitch.value, std::log2(qc4::UlvexOscillator::kMinimumHz / kMiddleC)) << hertz;
        for (const auto& m : v.osc.resonator.modes) ASSERT_TRUE(std::isfinite(m.s1) && std::isfinite(m.s2)) << hertz;
        v.osc.inFrequencyHertz.value = 0.0f;
        // The same voice is struck again on purpose: a non-finite value left in its feedback paths
        // would survive the return to normal tuning and show up here. A new voice would prove
        // nothing.
        const std::vector<float> y = v.Run(40, 16, 2);
        double energy = 0.0;
        for (float s : y) {
            ASSERT_TRUE(std::isfinite(s));
            energy += double(s) * s;
        }
        EXPECT_GT(energy, 1e-3) << hertz;
    }
}

using UlvexPatch = testsupport::CataloguePatch;

TEST_F(UlvexPatch, NewVoiceKnobsAndFormerNames) {
    Module* m = Create("UlvexOscillator");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetInputValue("inResonator"), 6.0f);
    EXPECT_EQ(m->GetInputValue("inDecay"), 9.0f);
    EXPECT_EQ(m->GetInputValue("inPosition"), 5.8f);
    EXPECT_EQ(m->GetInputValue("inDensity"), 10.0f);
    EXPECT_EQ(m->GetInputValue("inGateToDecayAmount"), -7.0f);
    EXPECT_EQ(m->GetInputValue("inExciterFrequency"), 1.9344244f);
    // The first pair names its type so that the element type of the list can be deduced from it.
    // Bare braces alone would not compile.
    for (const auto& r : {std::pair<const char*, const char*>{"inGateCV", "inGateToDecay"},
                          {"inGateAmount", "inGateToDecayAmount"}, {"inExciterDynamics", "inExciterVelocity"}})
        EXPECT_EQ(m->UpdateIOName(r.first), r.second);
    EXPECT_TRUE(m->HasLed("outOverLed"));
    EXPECT_TRUE(m->HasLed("outExciterTrigEnvLed"));
}

TEST(UlvexSweep, VoiceStaysFiniteAndBoundedUnderEveryInput) {
    // The output limiter holds the voice at -3 dB of full scale (0.708 x 25 V); its attack lets a
    // strike through for a few samples, and the output gain follows it: 2^(3.32 + 10) x 25.
    testsupport::SweepBounds bounds;
    // 2^3.321928 is 10 and 2^10 is 1024, so the bound is about 256000. It catches runaway growth,
    // not ordinary loudness.
    bounds.audio = 25.0f * std::exp2(3.321928f + 10.0f);
    for (const auto& r : testsupport::SweepRates()) {
        const testsupport::SweepResult res = testsupport::SweepModule("UlvexOscillator", r.rate, r.block, 10.0f, bounds);
        EXPECT_EQ(res.failure, "") << r.rate;
        // An upper bound alone would also accept a voice that stays silent, so each rate must
        // produce some sound as well.
        EXPECT_GT(res.peakAudio, 0.1f) << r.rate;
    }
}

}  // namespace
