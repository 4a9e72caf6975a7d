/*
 * Checks the stereo reverb and chorus effects at two levels: as bare DSP objects reading buffers
 * the test fills, and as modules wired into a running synth state behind a small source module.
 * The bare tests repeat one cycle: fill a Feed, call Process for one block, then compare the
 * outputs with a computed value or with a second instance fed the same noise. Many comparisons are
 * exact, so expected values are worked out with the same float steps in the same order. The module
 * tests share a fixture that builds and wires the effect; there the samples are placed in the
 * source first and ProcessBlock carries them through the wires. The bypass ramp, the silence
 * checks and the prime lookup that sets the delay lengths are tested on their own before the
 * effects that use them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "modules/effects/output_chorus.h"
#include "modules/effects/output_reverb.h"
#include "quillcore4/blocks/qc4_bypass_ramp.h"
#include "quillcore4/blocks/qc4_known_silence.h"
#include "quillcore4/effects/qc4_standard_chorus.h"
#include "quillcore4/effects/qc4_standard_reverb.h"
#include "support/test_support.h"

namespace {

using Quorvelander::Module;
using Quorvelander::SynthState;

// Samples per Process call. The fixture's synth state is built with the same block size, so the
// arrays filled here and the blocks processed there agree in length.
constexpr size_t kBlock = 22;

// A DSP input fed from buffers the test fills.
struct Feed {
    qc4::OutputBuffer left;
    qc4::OutputBuffer right;
    // Copies both channels, so the caller's arrays can be reused at once. Whatever is set stays
    // readable for later Process calls until the next Set, which several tests use to hold a
    // constant or silent input.
    void Set(const float* l, const float* r, size_t n) {
        float* a = left.BeginWrite(n);
        float* b = right.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            a[i] = l[i];
            b[i] = r[i];
        }
    }
    template <class DSP>
    void Attach(DSP& dsp) {
        // The input is given the address of a buffer inside this Feed. Declare the Feed before the
        // DSP that reads it: locals are destroyed in reverse order, so the buffers then outlast
        // their reader.
        dsp.inAudioLeft.ReadFrom(&left);
        dsp.inAudioRight.ReadFrom(&right);
    }
};

// The seed is fixed, so each new Noise yields the same sequence and a failure repeats on the next
// run. Values lie between -scale and +scale.
struct Noise {
    std::mt19937 engine{1234};
    std::uniform_real_distribution<float> dist{-1.0f, 1.0f};
    float operator()(float scale) { return scale * dist(engine); }
};

// Reads through Last(), so the copy shows what a connected reader of this output would get.
std::vector<float> Samples(const qc4::OutputBuffer& b, size_t n) {
    const float* s = b.Last()->samples;
    return std::vector<float>(s, s + n);
}

// False for subnormals, infinities and NaN. A subnormal is nonzero yet below the smallest normal
// float (about 1.2e-38), and arithmetic on such values is much slower on many CPUs.
bool ZeroOrNormal(float v) {
    const int c = std::fpclassify(v);
    return c == FP_ZERO || c == FP_NORMAL;
}

// --- Shared bypass ramp ---------------------------------------------------------------------

TEST(BypassRamp, StatesCopyOrCrossfadeOverOneBlock) {
    Feed feed;
    qc4::InputBuffer in1, in2;   // in2 stays unconnected: silence
    in1.ReadFrom(&feed.left);
    const size_t n = 4;
    const float x[n] = {8.0f, 8.0f, 8.0f, 8.0f};
    feed.Set(x, x, n);

    struct Case {
        int state;
        float expected[n];   // processed samples are 1, input 8 (right input silent)
    };
    // The ramp weight is i / n, so with four samples it runs 0, 0.25, 0.5, 0.75. Turning on gives
    // 8 x (1 - t) + 1 x t: 8, 6.25, 4.5, 2.75. The weight 1 is not reached inside the block; the
    // next block, in the plain on or off state, takes that step.
    const Case cases[] = {
        {qc4::kBypassOff, {8.0f, 8.0f, 8.0f, 8.0f}},
        {qc4::kBypassTurningOn, {8.0f, 6.25f, 4.5f, 2.75f}},
        {qc4::kBypassOn, {1.0f, 1.0f, 1.0f, 1.0f}},
        {qc4::kBypassTurningOff, {1.0f, 2.75f, 4.5f, 6.25f}},
    };
    for (const Case& c : cases) {
        // Both outputs start filled with 1, standing in for samples the effect has already
        // processed. The ramp works in place on them, so they are made anew for each state.
        qc4::OutputBuffer out1(1.0f), out2(1.0f);
        qc4::ApplyBypassRamp(in1, in2, out1, out2, n, c.state);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(out1.samples[i], c.expected[i]) << "state " << c.state << " sample " << i;
    }
    // The unconnected side crossfades against silence.
    qc4::OutputBuffer out1(1.0f), out2(1.0f);
    // Turning off fades from the processed 1 to the input's 0: weights 1, 0.75, 0.5, 0.25. This
    // shows that an unconnected input takes part in the fade as zeros and does not leave the
    // output alone.
    qc4::ApplyBypassRamp(in1, in2, out1, out2, n, qc4::kBypassTurningOff);
    EXPECT_EQ(Samples(out2, n), (std::vector<float>{1.0f, 0.75f, 0.5f, 0.25f}));
    // An empty block touches nothing.
    qc4::OutputBuffer untouched(1.0f), untouched2(1.0f);
    // The off state would copy the input's 8 into the first output if it handled even one sample,
    // so a value still at 1 shows that nothing was written.
    qc4::ApplyBypassRamp(in1, in2, untouched, untouched2, 0, qc4::kBypassOff);
    EXPECT_EQ(untouched.samples[0], 1.0f);
}

// The arguments are the previous and the current switch value. The switch counts as on from 2
// upwards: 2.0 is on and 1.99 is off, so a change of 0.01 across that edge is enough to start a
// fade.
TEST(BypassRamp, StateFollowsThePreviousAndCurrentSwitchValue) {
    EXPECT_EQ(qc4::BypassStateFrom(10.0f, 10.0f), qc4::kBypassOn);
    EXPECT_EQ(qc4::BypassStateFrom(0.0f, 2.0f), qc4::kBypassTurningOn);
    EXPECT_EQ(qc4::BypassStateFrom(2.0f, 1.99f), qc4::kBypassTurningOff);
    EXPECT_EQ(qc4::BypassStateFrom(1.0f, 0.0f), qc4::kBypassOff);
}

// --- Reverb core ----------------------------------------------------------------------------

// --- Silence checks that trust a block written as silence ----------------------------------

// The switched-off reverb and delay take a source marked as written silence for +0 throughout
// without looking; every other source is looked at. The check must answer as the looking one does,
// for blocks marked silent over fewer samples than asked, zeros written as samples, -0 and a late
// sound.
TEST(KnownSilence, ChecksAnswerAsTheLookingOnes) {
    constexpr size_t kN = 24;
    struct Case {
        const char* name;
        size_t markedSilent;   // WriteSilence over this many samples first (0: none)
        float fill;            // then, unless marked silent over the block, every sample
        int oddSample;         // that sample (-1: none) takes oddValue
        float oddValue;
        bool unwired;
    } cases[] = {
        {"marked silent", kN, 0.0f, -1, 0.0f, false},
        {"marked silent past the block", 256, 0.0f, -1, 0.0f, false},
        {"marked over a shorter block, sound after", 8, 0.25f, -1, 0.0f, false},
        {"zeros written as samples", 0, 0.0f, -1, 0.0f, false},
        {"-0 in one sample", 0, 0.0f, 5, -0.0f, false},
        {"sound in the last sample", 0, 0.0f, int(kN) - 1, 1e-30f, false},
        {"one value throughout", 0, 0.25f, -1, 0.0f, false},
        {"unwired", 0, 0.0f, -1, 0.0f, true},
    };
    for (const Case& c : cases) {
        // The buffer starts at 0.75 throughout, so a sample that a case fails to overwrite is
        // heard as sound and cannot pass for silence by accident.
        qc4::OutputBuffer source(0.75f);
        qc4::InputBuffer in;
        if (!c.unwired) in.ReadFrom(&source);
        if (c.markedSilent) source.WriteSilence(c.markedSilent);
        if (c.markedSilent < kN) {
            // Written past the marked samples, as a block's writer leaves them.
            float* x = source.Last()->samples;
            // Writes through the sample pointer so that the mark over the first samples stays in
            // place. With 8 marked and 24 asked for, samples 8 to 23 hold 0.25: a check that
            // trusted the mark without comparing its length would wrongly answer silent for n =
            // 24.
            for (size_t i = c.markedSilent; i < kN; ++i) x[i] = c.fill;
            if (c.markedSilent == 0) source.BeginWrite(kN);
            if (c.oddSample >= 0) x[c.oddSample] = c.oddValue;
        }
        // The lengths cover the empty block, a single sample and the whole block. With the sound
        // only in sample 23, n = 1 must still count as silent while n = 24 must not.
        for (size_t n : {size_t(0), size_t(1), kN}) {
            EXPECT_EQ(qc4::InputIsKnownOrExactSilence(in, n), qc4::InputIsExactSilence(in, n)) << c.name << ", " << n;
        }
        if (!c.unwired) in.ReadDefault();
    }
}

// Walks upwards once and keeps the largest prime met so far, which is the right answer for every v
// up to the next prime. The assertion stops at the first mismatch, so a wrong table entry doesn't
// print a failure for each of the values that follow.
TEST(StandardReverbPrimes, LookupMatchesAnIndependentSieve) {
    std::vector<bool> composite(200000, false);
    int largest = 0;
    for (int v = 2; v <= 199999; ++v) {
        if (!composite[v]) {
            largest = v;
            // Marking can begin at v squared because smaller multiples have a smaller prime factor
            // and are marked already. The square needs 64 bits: from v = 46,341 on it exceeds the
            // largest int, and the loop runs up to 199,999.
            for (long long j = (long long)v * v; j < 200000; j += v) composite[size_t(j)] = true;
        }
        ASSERT_EQ(qc4::TryToFindFirstPrimeBelowOrEqual(v), largest) << v;
    }
}

TEST(StandardReverbPrimes, EdgesAndTheWarningAboveTheTable) {
    struct Case {
        int v;
        int expected;
        bool warns;
    };
    // Anything below 2 gives 2, the smallest prime. A prime gives itself, 572 falls back to 571,
    // and a value beyond the table is held at the table's last prime with a warning.
    const Case cases[] = {
        {-7, 2, false}, {0, 2, false}, {2, 2, false},           {3, 3, false},
        {572, 571, false}, {199999, 199999, false}, {250000, 199999, true},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so text caught in one case cannot count for the next. It has to
        // exist before the lookup runs, or the warning would go to the real stderr.
        testsupport::StderrCapture capture;
        EXPECT_EQ(qc4::TryToFindFirstPrimeBelowOrEqual(c.v), c.expected) << c.v;
        const std::string text = capture.Text();
        if (c.warns) {
            EXPECT_EQ(text,
                      "Warning: called TryToFindFirstPrimeBelowOrEqual with a value larger than the maximum prime "
                      "in the lookup table: 250000\n");
        } else {
            EXPECT_EQ(text, "") << c.v;
        }
    }
}

struct ReverbLengths {
    float rate;
    size_t lineSize;
    int early[2];
    int lines[4];
    int allpass[4];
};

// Each length is a time multiplied by the rate, cut to a whole number and lowered to a prime. For
// the last line at 48 kHz, 0.09834467 x 48000 = 4720.5, cut to 4720, and the largest prime not
// above that is 4703.
TEST(StandardReverb, LineLengthsFollowTheRate) {
    const ReverbLengths cases[] = {
        {44100.0f, 16384, {571, 919}, {2579, 3061, 3643, 4337}, {257, 337, 631, 883}},
        {48000.0f, 16384, {619, 997}, {2803, 3331, 3967, 4703}, {277, 367, 683, 953}},
    };
    for (const ReverbLengths& c : cases) {
        qc4::StandardReverb r(c.rate);
        r.Process(kBlock);
        EXPECT_EQ(r.LineSize(), c.lineSize);
        EXPECT_EQ(r.SizeScale(), 1.0f);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(r.EarlyLength(i), c.early[i]) << c.rate << " early " << i;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r.LineLength(i), c.lines[i]) << c.rate << " line " << i;
            EXPECT_EQ(r.AllpassLength(i), c.allpass[i]) << c.rate << " allpass " << i;
        }
    }
    qc4::StandardReverb r96(96000.0f);
    EXPECT_EQ(r96.LineSize(), 32768u);

    // A rate change resizes the lines and recomputes the lengths at the next block.
    qc4::StandardReverb r(44100.0f);
    r.Process(kBlock);
    r.SetSampleRate(96000.0f);
    r.Process(kBlock);
    EXPECT_EQ(r.LineSize(), 32768u);
    // Here 0.09834467 x 96000 = 9441.09, cut to 9441, which is divisible by 3; the prime below it
    // is 9439. The expected value uses float arithmetic because a product close to a whole number
    // can land on either side of it in double.
    EXPECT_EQ(r.LineLength(3), qc4::TryToFindFirstPrimeBelowOrEqual(int(0.09834467f * 96000.0f)));
    // The largest size setting doubles the line lengths, so the memory has to hold twice the
    // normal length: 2 x 9439 = 18,878 samples, which fits in 32,768.
    EXPECT_LT(size_t(r.LineLength(3)) * 2, r.LineSize());
}

TEST(StandardReverb, SizeIndexRoundsHalvesAwayAndClamps) {
    // Index 0 has scale 0.65, index 1 has 1 and index 3 has 2. Rounding halves to even would turn
    // 0.5 into 0 and 2.5 into 2, so those two rows tell the rounding rules apart. The 1e30 row
    // needs the limit applied before any conversion to int, since such a value doesn't fit one.
    const std::pair<float, float> cases[] = {
        {0.4f, 0.65f}, {0.5f, 1.0f}, {1.49f, 1.0f}, {2.5f, 2.0f}, {-7.0f, 0.65f}, {12.0f, 2.0f}, {1e30f, 2.0f},
    };
    for (const auto& c : cases) {
        qc4::StandardReverb r(44100.0f);
        r.inSize.value = c.first;
        r.Process(kBlock);
        EXPECT_EQ(r.SizeScale(), c.second) << c.first;
    }
    // Size 2 doubles the scaled lengths (before the prime lookup) but not the allpass lengths.
    qc4::StandardReverb r(44100.0f);
    r.inSize.value = 3.0f;
    r.Process(kBlock);
    EXPECT_EQ(r.LineLength(3), qc4::TryToFindFirstPrimeBelowOrEqual(int(0.09834467f * 44100.0f * 2.0f)));
    EXPECT_EQ(r.AllpassLength(3), 883);
}

TEST(StandardReverb, DecayCurvesAndSizeScaleGiveT60) {
    struct Case {
        bool alternate;
        float size;
        float decay;
        float t60;
    };
    // The standard figures fit an exponential knob: 0.4 x (4.2 / 0.4)^0.38968 = 1.0 s. The
    // alternate curve spans 0.1 to 10 s. The size scale enters as its power of 1.5, so size index
    // 3, with scale 2, multiplies the time by 2.8284.
    const Case cases[] = {
        {false, 1.0f, 3.8968291f, 1.0f},
        {false, 1.0f, 0.0f, 0.4f},
        {false, 1.0f, 10.0f, 4.2f},
        {true, 1.0f, 10.0f, 10.0f},
        {true, 1.0f, 0.0f, 0.1f},
        {false, 3.0f, 10.0f, 4.2f * 2.8284271f},
        {true, 3.0f, 10.0f, 10.0f * 2.8284271f},
    };
    for (const Case& c : cases) {
        qc4::StandardReverb r(44100.0f);
        if (c.alternate) r.UseAlternateDecayCurve();
        r.inSize.value = c.size;
        r.inDecay.value = c.decay;
        r.Process(kBlock);
        EXPECT_NEAR(r.T60(), c.t60, c.t60 * 2e-5f) << c.alternate << " " << c.size << " " << c.decay;
        // Circulating one line length T60 seconds long loses 60 dB.
        const float passes = r.T60() * 44100.0f / float(r.LineLength(0));
        EXPECT_NEAR(std::pow(double(r.DecayGain(0)), double(passes)), 0.001, 1e-5);
    }
}

TEST(StandardReverb, DampingFrequencyIsLimitedAtBothEnds) {
    // An empty block makes the damping targets the coefficients in use.
    auto dampingAt = [](float volts) {
        qc4::StandardReverb r(44100.0f);
        r.inHighFreqCutoff.value = volts;
        r.Process(0);
        return r.DampingC(2);
    };
    // Above 0.499 x rate (22,005.9 Hz here) every setting damps alike.
    const float top = dampingAt(6.397131f);
    EXPECT_EQ(dampingAt(9.0f), top);
    EXPECT_NE(dampingAt(6.39f), top);
    // Below 1 Hz every setting counts as 1 Hz.
    const float oneHertz = dampingAt(std::log2(1.0f / 261.62558f));
    EXPECT_EQ(dampingAt(-12.0f), oneHertz);
    EXPECT_EQ(dampingAt(-100.0f), oneHertz);
    // The coefficient grows as the cutoff falls: 5 V, about 8,372 Hz, has to lie between the two
    // limits. This catches a mapping that is clamped rightly but runs the wrong way.
    EXPECT_GT(dampingAt(5.0f), top);
    EXPECT_LT(dampingAt(5.0f), oneHertz);
}

TEST(StandardReverb, EmptyBlockWritesNothing) {
    qc4::StandardReverb r(44100.0f);
    r.Process(kBlock);
    // A marker value in the output: the empty block may set the frame count to 0 but must leave
    // the samples as they were.
    r.outAudioLeft.samples[0] = 123.0f;
    r.Process(0);
    EXPECT_EQ(r.outAudioLeft.samples[0], 123.0f);
    EXPECT_EQ(r.outAudioLeft.frames, 0u);
}

// Runs an impulse on both channels through a wet-only reverb and returns the left output.
std::vector<float> ImpulseResponse(float balance, float tune1, float tune2, size_t length) {
    Feed feed;   // outlives the reader
    qc4::StandardReverb r(44100.0f);
    r.inMix.value = 10.0f;   // wet only on the standard curve
    r.inEarlyLateBalance.value = balance;
    r.inEarly1Tune.value = tune1;
    r.inEarly2Tune.value = tune2;
    feed.Attach(r);
    std::vector<float> out;
    float x[kBlock];
    for (size_t done = 0; done < length; done += kBlock) {
        // One single 1 at the very first sample of the whole run; later blocks are silent. The
        // response's index is therefore the delay in samples.
        for (size_t i = 0; i < kBlock; ++i) x[i] = done + i == 0 ? 1.0f : 0.0f;
        feed.Set(x, x, kBlock);
        r.Process(kBlock);
        const std::vector<float> s = Samples(r.outAudioLeft, kBlock);
        out.insert(out.end(), s.begin(), s.end());
    }
    // The loop runs in whole blocks and so may overshoot: for 2,600 samples it makes 119 blocks,
    // or 2,618 samples.
    out.resize(length);
    return out;
}

TEST(StandardReverb, EarlyReflectionsAndBalance) {
    // The first reflection's gain, about 0.64. The nested casts round to float after the first
    // product and again at the end, because the samples are compared exactly and a differently
    // rounded constant could miss by the last bit.
    const float e1 = float(double(float(0.8 * 1.0)) * 0.8);
    struct Case {
        float tune1;
        size_t delay1;
    };
    // Tune -5 reads the sample just written, 0 the plain delay, +5 twice the delay.
    for (const Case& c : {Case{-5.0f, 0}, Case{0.0f, 571}, Case{5.0f, 1142}}) {
        // Balance 0 leaves only the early reflections. The second one keeps tune 0 and so stays at
        // sample 919 with gain 1, while the first moves with tune 1.
        const std::vector<float> y = ImpulseResponse(0.0f, c.tune1, 0.0f, 2600);
        for (size_t i = 0; i < y.size(); ++i) {
            float expected = 0.0f;
            if (i == c.delay1) expected += e1;
            if (i == 919) expected += 1.0f;
            EXPECT_EQ(y[i], expected) << "tune " << c.tune1 << " sample " << i;
        }
    }
    // Late only: nothing until the allpass tap of the shortest line (2,579 - 257) comes out.
    const std::vector<float> late = ImpulseResponse(10.0f, 0.0f, 0.0f, 6000);
    for (size_t i = 0; i < 2322; ++i) ASSERT_EQ(late[i], 0.0f) << i;
    EXPECT_NE(late[2322], 0.0f);
    float energy = 0.0f;
    for (size_t i = 2322; i < late.size(); ++i) energy += late[i] * late[i];
    EXPECT_GT(energy, 1e-3f);
    // Balance 5 is both at full weight.
    const std::vector<float> both = ImpulseResponse(5.0f, 0.0f, 0.0f, 6000);
    const std::vector<float> early = ImpulseResponse(0.0f, 0.0f, 0.0f, 6000);
    for (size_t i = 0; i < both.size(); ++i) EXPECT_FLOAT_EQ(both[i], early[i] + late[i]) << i;
}

// Four reverbs fed the same noise: the wet part does not depend on the mix curve or amount.
TEST(StandardReverb, MixCurves) {
    struct Setup {
        uint8_t send;
        float mix;
    };
    // In order: send curve at 0 (dry only), send curve at 10 (dry plus full wet), standard curve
    // at 10 (wet only) and standard curve at 5 (dry and wet both full). The third supplies the wet
    // signal against which the second and fourth are checked.
    const Setup setups[] = {{1, 0.0f}, {1, 10.0f}, {0, 10.0f}, {0, 5.0f}};
    std::vector<Feed> feeds(4);   // outlive their readers
    std::vector<std::unique_ptr<qc4::StandardReverb>> r;
    for (size_t i = 0; i < 4; ++i) {
        r.emplace_back(new qc4::StandardReverb(44100.0f));
        r[i]->sendMixCurve = setups[i].send;
        r[i]->inMix.value = setups[i].mix;
        feeds[i].Attach(*r[i]);
    }
    Noise noise;
    float l[kBlock], rr[kBlock];
    for (int block = 0; block < 400; ++block) {
        for (size_t i = 0; i < kBlock; ++i) {
            l[i] = noise(5.0f);
            rr[i] = noise(5.0f);
        }
        for (size_t i = 0; i < 4; ++i) {
            feeds[i].Set(l, rr, kBlock);
            r[i]->Process(kBlock);
        }
        for (size_t k = 0; k < kBlock; ++k) {
            const float sendDry = r[0]->outAudioLeft.samples[k];
            const float sendFull = r[1]->outAudioLeft.samples[k];
            const float wetOnly = r[2]->outAudioLeft.samples[k];
            const float bothFull = r[3]->outAudioLeft.samples[k];
            // Exact equality demands that a full-weight part is passed with a gain of exactly 1
            // and a muted part adds nothing, whatever the noise.
            ASSERT_EQ(sendDry, l[k]);
            ASSERT_EQ(sendFull, l[k] + wetOnly);
            ASSERT_EQ(bothFull, sendFull);
        }
    }
}

// A reverb switched off and on again against one that stays on, both fed the same noise.
TEST(StandardReverb, SwitchingCrossfadesOneBlockAndKeepsTheTail) {
    Feed feedOn, feedSwitched;
    qc4::StandardReverb on(44100.0f), switched(44100.0f);
    feedOn.Attach(on);
    feedSwitched.Attach(switched);
    Noise noise;
    float l[kBlock], r[kBlock];
    for (int block = 0; block < 200; ++block) {
        // Off for blocks 100 to 149. The right input goes silent after block 120, so what the
        // right channel plays from block 150 on comes from the tail alone.
        switched.inOnOff.value = (block >= 100 && block < 150) ? 0.0f : 10.0f;
        for (size_t i = 0; i < kBlock; ++i) {
            l[i] = noise(5.0f);
            r[i] = block > 120 ? 0.0f : noise(5.0f);
        }
        feedOn.Set(l, r, kBlock);
        feedSwitched.Set(l, r, kBlock);
        on.Process(kBlock);
        switched.Process(kBlock);
        for (size_t k = 0; k < kBlock; ++k) {
            const float wetL = on.outAudioLeft.samples[k];
            const float wetR = on.outAudioRight.samples[k];
            const float yL = switched.outAudioLeft.samples[k];
            const float yR = switched.outAudioRight.samples[k];
            const float t = float(k) / float(kBlock);
            // The fade out of the effect: at k = 0 the output is still all reverb, at k = 11 it is
            // half reverb and half input. The product order matches the ramp's because the
            // comparison is exact.
            if (block == 100) {
                ASSERT_EQ(yL, l[k] * t + wetL * (1.0f - t)) << k;
            } else if (block > 100 && block < 150) {
                ASSERT_EQ(yL, l[k]);
                ASSERT_EQ(yR, r[k]);
            } else if (block == 150) {
                ASSERT_EQ(yR, r[k] * (1.0f - t) + wetR * t) << k;
            } else {
                // After the fade back in, the two reverbs must agree to the bit. That holds only
                // if the switched one kept feeding and advancing its lines while it was off;
                // pausing it would leave a different tail.
                ASSERT_EQ(yL, wetL);
                ASSERT_EQ(yR, wetR);
            }
        }
    }
}

TEST(StandardReverb, ResetDropsTheTail) {
    Feed feed;
    qc4::StandardReverb r(44100.0f);
    r.inMix.value = 10.0f;
    feed.Attach(r);
    Noise noise;
    float l[kBlock], z[kBlock] = {};
    // About one second of noise (2,000 x 22 = 44,000 samples) fills the lines, so there is a real
    // tail for the reset to drop.
    for (int block = 0; block < 2000; ++block) {
        for (size_t i = 0; i < kBlock; ++i) l[i] = noise(5.0f);
        feed.Set(l, l, kBlock);
        r.Process(kBlock);
    }
    r.Reset();
    // Set once, before the loop: the silent block stays in the buffer and every following Process
    // reads it again. The bound checked below is tiny but not zero because the reverb adds a
    // minute offset to its input sum.
    feed.Set(z, z, kBlock);
    float peak = 0.0f;
    for (int block = 0; block < 2000; ++block) {
        r.Process(kBlock);
        for (size_t k = 0; k < kBlock; ++k) peak = std::max(peak, std::fabs(r.outAudioLeft.samples[k]));
    }
    EXPECT_LT(peak, 1e-20f);
}

// A rate change gives the reverb a fresh start at the new rate, whether the lines keep their
// memory (the same power of two) or get new ones: a played reverb, switched, then sounds like one
// made at that rate, bit for bit.
TEST(StandardReverb, ARateChangeSoundsLikeAReverbMadeAtThatRate) {
    struct Case {
        float from, to;
    } const cases[] = {{44100.0f, 48000.0f}, {48000.0f, 96000.0f}, {96000.0f, 88200.0f}, {96000.0f, 44100.0f}};
    for (const Case& c : cases) {
        Feed feedA, feedB;
        qc4::StandardReverb played(c.from), fresh(c.to);
        for (qc4::StandardReverb* r : {&played, &fresh}) r->inMix.value = 10.0f;
        feedA.Attach(played);
        feedB.Attach(fresh);
        Noise noise;
        float l[kBlock], r[kBlock];
        for (int block = 0; block < 1500; ++block) {
            for (size_t i = 0; i < kBlock; ++i) l[i] = noise(5.0f);
            feedA.Set(l, l, kBlock);
            played.Process(kBlock);
        }
        // There is no Reset call here on purpose of the comparison below: changing the rate must
        // by itself drop the tail, filter states and modulation position left by the noise.
        played.SetSampleRate(c.to);
        ASSERT_EQ(played.LineSize(), fresh.LineSize()) << c.from << " to " << c.to;
        size_t differing = 0;
        for (int block = 0; block < 1500; ++block) {
            for (size_t i = 0; i < kBlock; ++i) {
                l[i] = noise(5.0f);
                r[i] = noise(5.0f);
            }
            feedA.Set(l, r, kBlock);
            feedB.Set(l, r, kBlock);
            played.Process(kBlock);
            fresh.Process(kBlock);
            for (size_t k = 0; k < kBlock; ++k) {
                // Compares bits, so -0 against +0 counts as a difference, which a float comparison
                // would miss. Differences are counted and reported once for each pair of rates.
                differing += std::memcmp(&played.outAudioLeft.samples[k], &fresh.outAudioLeft.samples[k], sizeof(float)) != 0;
                differing += std::memcmp(&played.outAudioRight.samples[k], &fresh.outAudioRight.samples[k], sizeof(float)) != 0;
            }
        }
        EXPECT_EQ(differing, 0u) << c.from << " to " << c.to;
    }
}

// Reverberation time of the late tail: an impulse through a wet-only, late-only reverb, its left
// output band-passed to 500 Hz - 1.5 kHz, the Schroeder energy decay of that and a straight-line
// fit between -5 and -35 dB. The stated times hold where the line filters do not act: even at its
// highest setting the damping makes the top octave die about twice as fast, and the 20 Hz low-cut
// shortens the lowest octaves' decay, which a broadband measure would mix in.
// The reverb first runs `blocksBeforeMove` blocks at `startDecay`, so the knob can move on the way.
struct DecayCase {
    bool alternate;
    float size;
    float decay;
    double t60;   // seconds
};

// Returns the decay time in seconds from the slope of the fitted line. With blocksBeforeMove at 0,
// startDecay still counts in part: it is the knob's value until the line below that sets the
// target, but no block sees it.
double MeasureT60(const DecayCase& c, float startDecay, size_t blocksBeforeMove) {
    Feed feed;
    qc4::StandardReverb r(44100.0f);
    if (c.alternate) r.UseAlternateDecayCurve();
    r.inMix.value = 10.0f;
    r.inEarlyLateBalance.value = 10.0f;
    r.inSize.value = c.size;
    r.inDecay.value = startDecay;
    feed.Attach(r);
    float x[kBlock] = {};
    feed.Set(x, x, kBlock);
    for (size_t b = 0; b < blocksBeforeMove; ++b) r.Process(kBlock);
    // The knob moves (or is already where it was loaded) and settles for a few blocks.
    r.inDecay.value = c.decay;
    for (int b = 0; b < 8; ++b) r.Process(kBlock);

    // Second-order Butterworth sections (bilinear, direct form I): two low-passes at 1.5 kHz
    // and two high-passes at 500 Hz.
    struct Section {
        double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        Section(double hz, bool high) {
            // The tangent corrects the bilinear transform's frequency warping, so the cutoff lands
            // at hz itself. k scales the section to a gain of 1 in its pass band: at 0 Hz for the
            // low-pass and at half the rate for the high-pass.
            const double w = std::tan(M_PI * hz / 44100.0), k = 1.0 / (1.0 + std::sqrt(2.0) * w + w * w);
            b0 = high ? k : w * w * k;
            b1 = high ? -2.0 * k : 2.0 * w * w * k;
            b2 = b0;
            a1 = 2.0 * (w * w - 1.0) * k;
            a2 = (1.0 - std::sqrt(2.0) * w + w * w) * k;
        }
        double operator()(double x) {
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // The older value must be shifted before the newer one replaces it; swapping the lines
            // would make both history slots equal.
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    // Two equal sections in a row on each side double the slope. The sections keep their history
    // from block to block because the lambda uses them by reference.
    Section band[] = {{1500.0, false}, {1500.0, false}, {500.0, true}, {500.0, true}};
    auto bandPass = [&](double v) {
        for (Section& s : band) v = s(v);
        return v;
    };

    // Long enough for the fit: -35 dB is reached after 35/60 = 0.58 of the decay time, and at 1.3
    // times it the tail is about 78 dB down. The energy cut off at the end therefore hardly bends
    // the part that is used.
    const size_t length = size_t(1.3 * c.t60 * 44100.0);
    std::vector<double> energy;
    energy.reserve(length + kBlock);
    for (size_t done = 0; done < length; done += kBlock) {
        for (size_t i = 0; i < kBlock; ++i) x[i] = done + i == 0 ? 1.0f : 0.0f;
        feed.Set(x, x, kBlock);
        r.Process(kBlock);
        for (size_t i = 0; i < kBlock; ++i) {
            const double y = bandPass(r.outAudioLeft.samples[i]);
            energy.push_back(y * y);
        }
    }
    // Backward summing turns each entry into the energy still to come from that sample on. The
    // curve falls smoothly and starts at the total energy, which is the 0 dB reference below,
    // where single squared samples would jump about.
    for (size_t i = energy.size() - 1; i > 0; --i) energy[i - 1] += energy[i];
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (size_t i = 0; i < energy.size(); ++i) {
        const double db = 10.0 * std::log10(energy[i] / energy[0]);
        // Leaves out the start, where the tail is still building up, and the end, where the sum
        // has run short. An entry of zero gives minus infinity and is skipped here as well.
        if (db > -5.0 || db < -35.0) continue;
        const double t = double(i) / 44100.0;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    // Ordinary least squares of level over time. A slope of -60 dB per second returns 1.0 s; -120
    // returns 0.5 s.
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);   // dB per second
    return -60.0 / slope;
}

// The tail falls by 60 dB in the stated time, whether the decay knob was loaded with the patch
// or moved there while the reverb ran: the damping coefficients reach their targets.
TEST(StandardReverb, MeasuredDecayTimeIsTheStatedOneHoweverTheKnobGotThere) {
    const DecayCase cases[] = {
        {false, 1.0f, 3.8968291f, 1.0},
        {false, 1.0f, 0.0f, 0.4},
        {false, 1.0f, 10.0f, 4.2},
        {false, 3.0f, 10.0f, 4.2 * 2.8284271},
        {true, 1.0f, 10.0f, 10.0},
        {true, 0.0f, 5.0f, 1.0 * 0.65 * std::sqrt(0.65)},
    };
    for (const DecayCase& c : cases) {
        const double loaded = MeasureT60(c, c.decay, 0);
        // The reverb runs 50 silent blocks at a lower or higher decay first. For the settings at 0
        // and 10 this start value lies outside the knob's range, which the bare DSP input accepts.
        const double movedUp = MeasureT60(c, c.decay - 1.0f, 50);
        const double movedDown = MeasureT60(c, c.decay + 0.5f, 50);
        const std::string name = std::string(c.alternate ? "alternate" : "standard") + " size " +
                                 std::to_string(c.size) + " decay " + std::to_string(c.decay);
        // The stated time is matched within 4 percent, as the band-limited measurement is itself
        // approximate. The moved runs are held to 0.2 percent of the loaded one, because both
        // share the same measurement error and it cancels in the comparison.
        EXPECT_NEAR(loaded, c.t60, 0.04 * c.t60) << name << " loaded";
        EXPECT_NEAR(movedUp, loaded, 0.002 * c.t60) << name << " moved up";
        EXPECT_NEAR(movedDown, loaded, 0.002 * c.t60) << name << " moved down";
    }
}

// --- Chorus ---------------------------------------------------------------------------------

// The output chorus's fixed settings on a bare DSP.
void SetOutputChorusValues(qc4::StandardChorus& c) {
    c.inRate.value = -1.0f;
    c.inDepth.value = 0.8f;
    c.inStereoSpread.value = 7.5f;
    c.inVoices.value = 1.0f;
    // Base delay is the log2 of seconds: 2^-7.0588937 = 0.0075, or 7.5 ms.
    c.inBaseDelay.value = -7.0588937f;
    c.inMix.value = 0.0f;
    c.inOnOff.value = 10.0f;
}

TEST(StandardChorus, MixSevenGains) {
    Feed feed;
    qc4::StandardChorus c(44100.0f);
    SetOutputChorusValues(c);
    c.inMix.value = 7.0f;
    c.inStereoSpread.value = 0.0f;
    feed.Attach(c);
    float one[kBlock];
    for (float& x : one) x = 1.0f;
    feed.Set(one, one, kBlock);
    // The voices start at a long delay and walk toward their targets silently: dry only.
    c.Process(kBlock);
    for (size_t k = 0; k < kBlock; ++k) ASSERT_FLOAT_EQ(c.outAudioLeft.samples[k], 0.4539905f);
    // A constant input makes the voices' delays irrelevant once they have settled, so the level
    // shows the gains alone.
    for (int block = 0; block < 400; ++block) c.Process(kBlock);
    // Four voices of a constant 1.4, each sent at 0.7071 to both sides.
    const float expected = 0.4539905f + 0.8910065f * 0.5714286f * (4.0f * 1.4f * 0.70710678f);
    for (size_t k = 0; k < kBlock; ++k) {
        EXPECT_NEAR(c.outAudioLeft.samples[k], expected, 2e-5f);
        EXPECT_NEAR(c.outAudioRight.samples[k], expected, 2e-5f);
    }
}

TEST(StandardChorus, FullSpreadKeepsEachLineOnItsSide) {
    Feed feed;
    qc4::StandardChorus c(44100.0f);
    SetOutputChorusValues(c);
    c.inMix.value = 7.0f;
    c.inStereoSpread.value = 10.0f;
    feed.Attach(c);
    Noise noise;
    float l[kBlock], z[kBlock] = {};
    float left = 0.0f, right = 0.0f;
    for (int block = 0; block < 400; ++block) {
        for (float& x : l) x = noise(5.0f);
        feed.Set(l, z, kBlock);
        c.Process(kBlock);
        // Skips the first 2,200 samples, during which the voices are still walking to their
        // targets.
        if (block < 100) continue;
        for (size_t k = 0; k < kBlock; ++k) {
            left = std::max(left, std::fabs(c.outAudioLeft.samples[k]));
            right = std::max(right, std::fabs(c.outAudioRight.samples[k]));
        }
    }
    EXPECT_GT(left, 1.0f);
    EXPECT_LT(right, left * 1e-6f);
}

// Without modulation a voice is a fixed fractional delay: the interpolator adds half a sample,
// which the base delay's -0.5 takes back.
TEST(StandardChorus, UnmodulatedVoicesDelayByTheirTargets) {
    Feed feed;
    qc4::StandardChorus c(44100.0f);
    SetOutputChorusValues(c);
    c.inDepth.value = 0.0f;
    c.inMix.value = 7.0f;
    c.inStereoSpread.value = 10.0f;   // voices 0 and 3 to the left only
    feed.Attach(c);
    float x[kBlock] = {}, z[kBlock] = {};
    feed.Set(z, z, kBlock);
    for (int block = 0; block < 100; ++block) c.Process(kBlock);   // voices reach their targets
    std::vector<float> y;
    for (int block = 0; block < 50; ++block) {
        x[0] = block == 0 ? 1.0f : 0.0f;
        feed.Set(x, z, kBlock);
        c.Process(kBlock);
        const std::vector<float> s = Samples(c.outAudioLeft, kBlock);
        y.insert(y.end(), s.begin(), s.end());
    }
    const float wet = 0.8910065f * 0.5714286f * 1.4f;
    const float base = 0.0075f * 44100.0f;   // 7.5 ms
    struct Voice {
        float delay;
        size_t from;
        size_t to;
    };
    // The targets are 330.75 samples and 2.2 x 330.25 + 0.5 = 727.05 samples. Each window holds
    // one voice's pulse and keeps out the dry impulse at sample 0.
    for (const Voice& v : {Voice{base, 300, 400}, Voice{2.2f * (base - 0.5f) + 0.5f, 700, 760}}) {
        double area = 0.0, moment = 0.0;
        for (size_t i = v.from; i < v.to; ++i) {
            area += y[i];
            moment += double(i) * y[i];
        }
        // Interpolation spreads the impulse over neighbouring samples. Their sum is the voice's
        // gain and their centre of gravity its delay, so a fractional delay can be read to a
        // thousandth of a sample.
        EXPECT_NEAR(area, wet, 1e-5) << v.delay;
        EXPECT_NEAR(moment / area, v.delay, 1e-3) << v.delay;
    }
}

TEST(StandardChorus, VoicesMoveOneSamplePerSampleWithinTheLine) {
    // 30 ms at 300 kHz puts the longest voice beyond the line: it stops at 8,189 samples.
    qc4::StandardChorus c(300000.0f);
    SetOutputChorusValues(c);
    c.inBaseDelay.value = std::log2(0.03f);
    c.inDepth.value = 0.1f;
    int previous[4];
    // One block first, so that the starting delays are read after the voices have been set up; the
    // loop then compares steps of a single sample each.
    c.Process(1);
    for (int i = 0; i < 4; ++i) previous[i] = c.GetVoice(i).delay;
    int longest = 0;
    for (int s = 0; s < 30000; ++s) {
        c.Process(1);
        for (int i = 0; i < 4; ++i) {
            const int d = c.GetVoice(i).delay;
            ASSERT_LE(std::abs(d - previous[i]), 1) << "voice " << i << " sample " << s;
            ASSERT_GE(d, 2);
            ASSERT_LE(d, 8189);
            previous[i] = d;
        }
        longest = std::max(longest, c.GetVoice(3).delay);
    }
    // Equality shows that the limit was really reached; the bound inside the loop alone would also
    // pass if the voices never got that far.
    EXPECT_EQ(longest, 8189);
}

// --- Modules --------------------------------------------------------------------------------

// Source module whose two outputs carry whatever the test puts in them.
class FeedDSP : public qc4::ModuleBase {
public:
    explicit FeedDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    // Sends out whatever next holds. The values stay until the test changes them, so a block that
    // isn't refilled repeats the previous one.
    void Process(size_t n) {
        float* a = left.BeginWrite(n);
        float* b = right.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            a[i] = next[0][i];
            b[i] = next[1][i];
        }
    }
    qc4::OutputBuffer left;
    qc4::OutputBuffer right;
    float next[2][qc4::kMaxBlockSize] = {};
};

class FeedModule : public Quorvelander::ModuleWrapper<FeedDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        // These names are what Build passes to Connect; renaming one side alone leaves the effect
        // unwired.
        DeclareAudioOutput(&dsp_.left, "outLeft");
        DeclareAudioOutput(&dsp_.right, "outRight");
    }
};

struct EffectModuleTest : ::testing::Test {
    // Runs once before the suite's first test, since the factory can create a type by name only
    // after the catalogue is registered.
    static void SetUpTestSuite() { Quorvelander::RegisterModuleCatalogue(); }

    SynthState* state = new SynthState(44100.0f, kBlock, false);
    FeedModule* feed = nullptr;
    Module* effect = nullptr;

    // The pointers are checked because Build can stop half-way. The modules are released before
    // the state they were created with.
    ~EffectModuleTest() override {
        if (effect) effect->Release();
        if (feed) feed->Release();
        state->Release();
    }

    void Build(const char* typeName) {
        effect = Quorvelander::ModuleFactory::GetInstance().CreateModule(typeName, state, 1);
        ASSERT_NE(effect, nullptr);
        // The source type is local to this file and unknown to the factory, so it is created
        // directly and then inserted into the state by hand.
        feed = static_cast<FeedModule*>(Quorvelander::CreateModuleVoice<FeedModule>(state, nullptr));
        ASSERT_TRUE(state->InsertModule(feed));
        state->Connect(feed, "outLeft", effect, "inAudioLeft");
        state->Connect(feed, "outRight", effect, "inAudioRight");
    }

    template <class DSP>
    DSP& Dsp() {
        // The cast isn't checked at run time: DSP must be the type behind the module that Build
        // was given.
        return *static_cast<DSP*>(effect->GetDSP());
    }
    float* In(int channel) { return feed->dsp().next[channel]; }

    // 10 s of full-scale noise, then a minute of silence whose end must lie below tailLimit.
    void CheckNoiseRun(const char* label, float tailLimit) {
        Noise noise;
        qc4::ModuleBase* dsp = effect->GetDSP();
        // One of the two casts succeeds and the other gives null, which selects the outputs to
        // watch. The helper therefore works for these two DSP types only.
        auto* reverb = dynamic_cast<qc4::StandardReverb*>(dsp);
        auto* chorus = dynamic_cast<qc4::StandardChorus*>(dsp);
        const qc4::OutputBuffer* out[2] = {reverb ? &reverb->outAudioLeft : &chorus->outAudioLeft,
                                           reverb ? &reverb->outAudioRight : &chorus->outAudioRight};
        const size_t noiseBlocks = size_t(10.0 * 44100.0 / kBlock);
        const size_t tailBlocks = size_t(60.0 * 44100.0 / kBlock);
        float tailPeak = 0.0f;
        for (size_t block = 0; block < noiseBlocks + tailBlocks; ++block) {
            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < kBlock; ++i) In(ch)[i] = block < noiseBlocks ? noise(25.0f) : 0.0f;
            state->ProcessBlock();
            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < kBlock; ++i) {
                    const float y = out[ch]->Last()->samples[i];
                    ASSERT_TRUE(std::isfinite(y)) << label << " block " << block;
                    // Checked on every sample, during the minute of silence too: a decaying
                    // feedback loop is where values would slide into the subnormal range.
                    ASSERT_TRUE(ZeroOrNormal(y)) << label << " subnormal " << y << " at block " << block;
                    // Only the very last block counts towards the tail, so the limit applies to
                    // what remains after the full minute.
                    if (block + 1 == noiseBlocks + tailBlocks) tailPeak = std::max(tailPeak, std::fabs(y));
                }
        }
        EXPECT_LE(tailPeak, tailLimit) << label;
    }
};

TEST_F(EffectModuleTest, OutputReverbDeclaresItsControls) {
    Build("OutputEffectReverb");
    ASSERT_NE(dynamic_cast<QuorvelanderModules::OutputEffectReverbModule*>(effect), nullptr);
    EXPECT_EQ(effect->GetTypeVersion(), 2u);
    EXPECT_TRUE(effect->OutputEffectFlag());
    struct Knob {
        const char* name;
        float value;
        float min;
        float max;
    };
    // Cutoffs are octaves from 261.62558 Hz: 4.5193868 is 6,000 Hz and its range is 1,000 to
    // 22,050 Hz; -2.1244693 is 60 Hz with a range of 20 to 2,000 Hz.
    const Knob knobs[] = {
        {"inDecay", 3.8968291f, 0.0f, 10.0f},
        {"inHighFreqCutoff", 4.5193868f, 1.9344244f, 6.397131f},
        {"inLowFreqCutoff", -2.1244693f, -3.7094316f, 2.9344244f},
        {"inMix", 5.0f, 0.0f, 10.0f},
        {"inOnOff", 0.0f, 0.0f, 10.0f},
    };
    for (const Knob& k : knobs) {
        Quorvelander::CVInputDesc* d = effect->FindCVInput(k.name);
        ASSERT_NE(d, nullptr) << k.name;
        EXPECT_EQ(d->GetKnobValue(), k.value) << k.name;
        // A switch has a list of permitted values in place of a range; the row's min and max are
        // then the list's two entries.
        if (d->HasValueList()) {
            EXPECT_EQ(d->valueList, (std::vector<float>{k.min, k.max})) << k.name;
        } else {
            EXPECT_EQ(d->min, k.min) << k.name;
            EXPECT_EQ(d->max, k.max) << k.name;
        }
    }
    for (const char* name : {"inAudioLeft", "inAudioRight"}) EXPECT_TRUE(effect->HasAudioInput(name)) << name;
    for (const char* name : {"outAudioLeft", "outAudioRight"}) EXPECT_TRUE(effect->HasAudioOutput(name)) << name;
    for (const char* hidden : {"inSize", "inDiffusion", "inEarlyLateBalance", "inEarly1Tune", "inEarly2Tune"})
        EXPECT_FALSE(effect->HasIOName(hidden)) << hidden;

    auto& reverb = Dsp<qc4::StandardReverb>();
    EXPECT_EQ(reverb.sendMixCurve, 1);
    EXPECT_FALSE(reverb.UsesAlternateDecayCurve());
    EXPECT_EQ(reverb.inDiffusion.value, 7.903226f);
    EXPECT_EQ(reverb.inSize.value, 1.0f);
}

TEST_F(EffectModuleTest, FreshOutputReverbPassesItsInputThrough) {
    // The switch is declared with 0, so a new module is bypassed and must copy its input
    // unchanged.
    Build("OutputEffectReverb");
    auto& reverb = Dsp<qc4::StandardReverb>();
    Noise noise;
    for (int block = 0; block < 50; ++block) {
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < kBlock; ++i) In(ch)[i] = noise(5.0f);
        state->ProcessBlock();
        if (block == 0) continue;   // the new wire fades in
        for (size_t i = 0; i < kBlock; ++i) {
            ASSERT_EQ(reverb.outAudioLeft.Last()->samples[i], In(0)[i]) << block;
            ASSERT_EQ(reverb.outAudioRight.Last()->samples[i], In(1)[i]) << block;
        }
    }
}

TEST_F(EffectModuleTest, OutputReverbConvertsTheOldDampingRatio) {
    Build("OutputEffectReverb");
    using UV = Module::UserValues;
    struct Case {
        const char* label;
        std::vector<float> ratio;
        bool hasCutoff;
        float expectedCutoff;
    };
    // An old ratio r becomes the cutoff 22050 x 10^(-r / 10) Hz, written as octaves from 261.62558
    // Hz. Ratio 10 gives 2,205 Hz, or 3.0752 V. Only the first element is converted; the rest
    // follow unchanged.
    const Case cases[] = {
        {"0 is 22,050 Hz", {0.0f}, false, 6.397131f},
        {"10 is 2,205 Hz", {10.0f}, false, 3.0752029f},
        {"5 is 6,973 Hz", {5.0f}, false, float(std::log2(22050.0 * std::pow(10.0, -0.5) / 261.62558))},
        {"modulation amounts are kept", {0.0f, 1.0f, -2.0f}, false, 6.397131f},
        {"an existing cutoff wins", {0.0f}, true, 2.5f},
        {"an empty list is dropped", {}, false, 4.5193868f},
    };
    for (const Case& c : cases) {
        UV old;
        old.typeVersion = 1;
        old.cvInputs["inHighFreqDecayRatio"] = c.ratio;
        if (c.hasCutoff) old.cvInputs["inHighFreqCutoff"] = {2.5f};
        old.cvInputs["inMix"] = {7.0f};
        const UV converted = effect->ConvertUserValues(old);
        EXPECT_EQ(converted.typeVersion, 2u) << c.label;
        EXPECT_EQ(converted.cvInputs.count("inHighFreqDecayRatio"), 0u) << c.label;
        EXPECT_EQ(converted.cvInputs.at("inMix"), std::vector<float>{7.0f}) << c.label;
        if (c.ratio.empty() && !c.hasCutoff) {
            EXPECT_EQ(converted.cvInputs.count("inHighFreqCutoff"), 0u) << c.label;
        } else {
            const std::vector<float>& v = converted.cvInputs.at("inHighFreqCutoff");
            ASSERT_EQ(v.size(), c.hasCutoff ? 1u : c.ratio.size()) << c.label;
            EXPECT_NEAR(v[0], c.expectedCutoff, 2e-6f) << c.label;
            for (size_t i = 1; i < v.size(); ++i) EXPECT_EQ(v[i], c.ratio[i]) << c.label;
        }

        // Loading the old record goes through the same conversion and loads cleanly.
        testsupport::StderrCapture capture;
        EXPECT_EQ(effect->LoadUserValues(old), Module::kLoadGood) << c.label;
        EXPECT_EQ(capture.Text(), "") << c.label;
        EXPECT_NEAR(effect->GetInputValue("inHighFreqCutoff"), c.expectedCutoff, 2e-6f) << c.label;
        // The module is shared by all cases. Putting the default back matters for the empty list,
        // which sets no cutoff and expects to find the default still there.
        effect->SetInputValue("inHighFreqCutoff", 4.5193868f);
    }
}

TEST_F(EffectModuleTest, OutputChorusDeclaresItsControls) {
    Build("OutputEffectChorus");
    ASSERT_NE(dynamic_cast<QuorvelanderModules::OutputEffectChorus*>(effect), nullptr);
    EXPECT_EQ(effect->GetTypeVersion(), 1u);
    EXPECT_FALSE(effect->OutputEffectFlag());
    const std::pair<const char*, float> knobs[] = {
        {"inDepth", 0.8f}, {"inStereoSpread", 7.5f}, {"inMix", 0.0f}, {"inOnOff", 10.0f}};
    for (const auto& k : knobs) EXPECT_EQ(effect->GetInputValue(k.first), k.second) << k.first;
    EXPECT_EQ(effect->FindCVInput("inMix")->max, 7.0f);
    auto& chorus = Dsp<qc4::StandardChorus>();
    EXPECT_EQ(chorus.inRate.value, -1.0f);
    EXPECT_EQ(chorus.inBaseDelay.value, -7.0588937f);
}

TEST_F(EffectModuleTest, OutputChorusAtMixZeroPassesItsInputThrough) {
    // The chorus is switched on here, so the input comes through the mix itself: the dry gain must
    // be exactly 1 and the voices must add exactly nothing. 300 blocks are 6,600 samples, far
    // longer than the longest voice, so a leak would show.
    Build("OutputEffectChorus");
    auto& chorus = Dsp<qc4::StandardChorus>();
    Noise noise;
    for (int block = 0; block < 300; ++block) {
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < kBlock; ++i) In(ch)[i] = noise(5.0f);
        state->ProcessBlock();
        if (block == 0) continue;   // the new wire fades in
        for (size_t i = 0; i < kBlock; ++i) {
            ASSERT_EQ(chorus.outAudioLeft.Last()->samples[i], In(0)[i]) << block;
            ASSERT_EQ(chorus.outAudioRight.Last()->samples[i], In(1)[i]) << block;
        }
    }
}

TEST_F(EffectModuleTest, OutputReverbLongNoiseStaysFiniteAndOutOfSubnormals) {
    Build("OutputEffectReverb");
    // Needed because the module starts switched off, and a bypassed reverb would only copy the
    // noise and the silence.
    effect->SetInputValue("inOnOff", 10.0f);
    effect->SetInputValue("inMix", 10.0f);
    // The input sum's tiny offset leaves a normal floor far below audibility.
    CheckNoiseRun("reverb", 1e-20f);
}

TEST_F(EffectModuleTest, OutputChorusLongNoiseStaysFiniteAndOutOfSubnormals) {
    Build("OutputEffectChorus");
    effect->SetInputValue("inMix", 7.0f);
    // A limit of 0 demands exact silence in the last block: nothing may go on circulating in the
    // chorus once its lines have emptied.
    CheckNoiseRun("chorus", 0.0f);
}

}  // namespace
