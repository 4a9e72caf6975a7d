/*
 * Checks three pieces of sample processing against values worked out by hand: fractional-delay
 * readers with five and three taps, the mixing of a block into an output buffer, and a running
 * mean-square and peak meter. For the readers a line is filled with a known function, BeginBlock
 * turns delays into a position and a step, and ReadSample then moves that position on, so the
 * order of calls matters. The mixing tests write a buffer first, since the size recorded there is
 * what the mix is checked against. Size mismatches land in notices shared between tests, which are
 * therefore taken before a case as well as after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quillcore4/blocks/qc4_delay_line.h"
#include "quillcore4/blocks/qc4_lagrange.h"
#include "quillcore4/blocks/qc4_level_detector.h"
#include "quillcore4/qc4_module_base.h"
#include "support/test_support.h"

namespace {

using qc4::DelayLine;
using qc4::Lagrange2Interpolator;
using qc4::Lagrange4Interpolator;

// A power of two, so an index wraps with a mask. It is also small enough that every ramp value and
// every quarter-sample position used here is exact in a float, which lets positions be compared
// with EXPECT_EQ.
constexpr uint64_t kL = 1024;

// A line of 1024 samples holding f(t) for t in [-512, 512), negative t stored at the end.
class LagrangeTest : public ::testing::Test {
protected:
    void SetUp() override { line.Resize(kL); }

    template <class F>
    void Fill(F f) {
        // A negative t converted to uint64_t wraps modulo 2^64, a multiple of 1024, so the masked
        // index is 1024 + t: t = -1 lands in slot 1023. Filling the whole line matters because
        // taps can lie at or past the write position of 100 that most tests use.
        for (int64_t t = -int64_t(kL / 2); t < int64_t(kL / 2); ++t) line.Write(uint64_t(t), float(f(double(t))));
    }
    void FillRamp() {
        Fill([](double t) { return t; });
    }
    // The logical time a read position stands for in a Fill()ed line.
    static double Logical(double p) { return p >= kL / 2 ? p - double(kL) : p; }

    // Readers are given a pointer to this line, so a test may refill, clear or resize it after
    // building its reader.
    DelayLine line;
};

// Degree-4 and degree-2 polynomials that the readers must reproduce exactly (up to rounding).
double Quartic(double t) {
    // Centred and scaled so that u stays small where the tests read: taps near t = 100 hold values
    // of at most about 25. Without that, float rounding of large samples would swamp the 2e-4
    // tolerance.
    double u = (t - 90.0) / 4.0;
    return u * u * u * u - 2.0 * u * u * u + 0.5 * u * u + u + 3.0;
}
double Quadratic(double t) {
    double u = (t - 90.0) / 4.0;
    return 1.5 * u * u - u + 1.0;
}

TEST_F(LagrangeTest, Lagrange4WorkedExampleAt10Point25Samples) {
    FillRamp();
    Lagrange4Interpolator r(&line);
    // Write position 100 less the delay of 10.25 gives 89.75. Five taps start at 88, which puts
    // the nearest sample, 90, in the middle, and the fraction is counted from the first tap: 89.75
    // - 88 = 1.75.
    r.BeginBlock(10.25f, 10.25f, 100, 64, 1.0f);
    EXPECT_EQ(r.readPosition, 89.75f);
    EXPECT_EQ(r.Fraction(), 1.75f);
    EXPECT_EQ(r.increment, 1.0f);
    float sum = 0.0f;
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(r.Tap(k), 88u + k) << "tap " << k;
        sum += r.Coefficient(k);
    }
    // The weights must add up to one, or a constant signal would change its level on the way
    // through.
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    // A constant delay keeps pace with the writer: consecutive reads step by exactly one sample.
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(r.ReadSample(), 89.75f + float(j), 1e-4f) << "read " << j;
    // Four reads moved the position from 89.75 to 93.75. The fraction is the same because the
    // first tap moved along, from 88 to 92.
    EXPECT_EQ(r.readPosition, 93.75f);
    EXPECT_EQ(r.Fraction(), 1.75f);
}

TEST_F(LagrangeTest, Lagrange2WorkedExampleAt10Point25Samples) {
    FillRamp();
    Lagrange2Interpolator r(&line);
    r.BeginBlock(10.25f, 10.25f, 100, 64, 1.0f);
    EXPECT_EQ(r.readPosition, 89.75f);
    // With three taps the first one is 89, so the same position has the fraction 0.75 here, where
    // the five-tap reader has 1.75.
    EXPECT_EQ(r.Fraction(), 0.75f);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(r.Tap(k), 89u + k) << "tap " << k;
    EXPECT_NEAR(r.Coefficient(0) + r.Coefficient(1) + r.Coefficient(2), 1.0f, 1e-6f);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(r.ReadSample(), 89.75f + float(j), 1e-4f) << "read " << j;
}

// Every coefficient matters for a polynomial of full degree, so a wrong one shows at some fraction.
template <class Reader, class F>
void ExpectReproduces(DelayLine& line, F f, const char* what) {
    // At write position 100 these give read positions from 98 down to 87.4, on whole samples,
    // close beside one (9.999) and half way between two (10.5), so several fractions are tried.
    const float delays[] = {2.0f, 3.3f, 9.999f, 10.0f, 10.25f, 10.5f, 10.75f, 11.4f, 12.6f};
    for (float d : delays) {
        Reader r(&line);
        r.BeginBlock(d, d, 100, 16, 1.0f);
        // The expected value is taken at the reader's own position and not at 100 - d, so rounding
        // of the float position is not counted as an interpolation error.
        double p = double(r.readPosition);
        EXPECT_NEAR(r.ReadSample(), f(p), 2e-4) << what << " delay " << d;
        EXPECT_NEAR(r.ReadSample(), f(p + 1.0), 2e-4) << what << " delay " << d << ", second read";
    }
}

TEST_F(LagrangeTest, ReadersReproducePolynomialsOfTheirOrder) {
    Fill(Quartic);
    ExpectReproduces<Lagrange4Interpolator>(line, Quartic, "Lagrange4 quartic");
    Fill(Quadratic);
    ExpectReproduces<Lagrange2Interpolator>(line, Quadratic, "Lagrange2 quadratic");
}

TEST_F(LagrangeTest, WritePositionBelowDelayWrapsToEndOfLine) {
    FillRamp();
    Lagrange4Interpolator r(&line);
    // 3 - 10 = -7 is brought back into the line as 1024 - 7 = 1017. That slot holds f(-7), so the
    // ramp reads as -7.
    r.BeginBlock(10.0f, 10.0f, 3, 16, 1.0f);
    EXPECT_EQ(r.readPosition, float(kL - 7));
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(r.Tap(k), kL - 9 + k);
    EXPECT_NEAR(r.ReadSample(), -7.0f, 1e-4f);
}

TEST_F(LagrangeTest, NegativeBaseWrapsTapsToEndOfLine) {
    FillRamp();
    // Read position 1: the first tap lies before index 0.
    Lagrange4Interpolator r4(&line);
    r4.BeginBlock(2.0f, 2.0f, 3, 16, 1.0f);
    EXPECT_EQ(r4.readPosition, 1.0f);
    // The taps for position 1 are -1 to 3, and -1 wraps to slot 1023. Since that slot holds the
    // value for t = -1, the five samples still form one straight ramp and the read gives 1.
    const uint64_t want4[] = {kL - 1, 0, 1, 2, 3};
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(r4.Tap(k), want4[k]) << "tap " << k;
    EXPECT_NEAR(r4.ReadSample(), 1.0f, 1e-4f);

    // Read position 0.25 for the three-tap reader: base -1.
    Lagrange2Interpolator r2(&line);
    // 3 - 2.75 = 0.25, whose nearest sample is 0. The taps therefore start at -1, and the fraction
    // is 0.25 - (-1) = 1.25.
    r2.BeginBlock(2.75f, 2.75f, 3, 16, 1.0f);
    EXPECT_EQ(r2.readPosition, 0.25f);
    EXPECT_EQ(r2.Fraction(), 1.25f);
    const uint64_t want2[] = {kL - 1, 0, 1};
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(r2.Tap(k), want2[k]) << "tap " << k;
    EXPECT_NEAR(r2.ReadSample(), 0.25f, 1e-5f);
}

TEST_F(LagrangeTest, ReadingRunsContinuouslyAcrossTheEndOfTheLine) {
    // Eight whole periods over the line, so the content has no seam at the wrap.
    const double w = 2.0 * M_PI * 8.0 / double(kL);
    for (uint64_t i = 0; i < kL; ++i) line.Write(i, float(std::sin(w * double(i))));
    Lagrange4Interpolator r(&line);
    // Writing at 1020 with a delay of 10.5 starts the reads at 1009.5, so the position passes 1024
    // within the 32 reads. It ends at 1009.5 + 32 - 1024 = 17.5.
    r.BeginBlock(10.5f, 10.5f, kL - 4, 32, 1.0f);
    double p = double(kL) - 14.5;
    for (int j = 0; j < 32; ++j) {
        // The position itself is wrapped after a read, not only the tap indexes: it has to stay
        // within [0, 1024) throughout the block.
        ASSERT_GE(r.readPosition, 0.0f);
        ASSERT_LT(r.readPosition, float(kL));
        EXPECT_NEAR(r.ReadSample(), std::sin(w * p), 1e-4) << "read " << j;
        p += 1.0;
    }
    EXPECT_EQ(r.readPosition, 17.5f);
}

struct ClampCase {
    float delay;
    float scale;
    // Follows from limiting delay * scale to 2 .. 1022. At the lower limit it is 100 - 2 = 98, at
    // the upper one 100 - 1022 + 1024 = 102.
    float readPosition;   // write position 100, L = 1024
};

// The limit applies to the product of delay and scale, so 0.001 s at 1000 samples per second, one
// sample, is raised to 2. A NaN in either factor ends at the lower limit, as do negative delays.
// Both readers share the same range although the three-tap one reaches less far.
TEST_F(LagrangeTest, DelayIsLimitedToTheLine) {
    const float inf = std::numeric_limits<float>::infinity();
    const ClampCase cases[] = {
        {0.0f, 1.0f, 98.0f},
        {1.0f, 1.0f, 98.0f},
        {1.999f, 1.0f, 98.0f},
        {-5.0f, 1.0f, 98.0f},
        {std::nanf(""), 1.0f, 98.0f},
        {-inf, 1.0f, 98.0f},
        {2.0f, 1.0f, 98.0f},
        {1022.0f, 1.0f, 102.0f},
        {1023.0f, 1.0f, 102.0f},
        {5000.0f, 1.0f, 102.0f},
        {inf, 1.0f, 102.0f},
        {0.01f, 1000.0f, 90.0f},   // seconds at 1 kHz
        {0.001f, 1000.0f, 98.0f},  // one sample after scaling
        {10.0f, std::nanf(""), 98.0f},
    };
    for (const ClampCase& c : cases) {
        Lagrange4Interpolator r4(&line);
        r4.BeginBlock(c.delay, c.delay, 100, 16, c.scale);
        EXPECT_EQ(r4.readPosition, c.readPosition) << "Lagrange4 delay " << c.delay << " scale " << c.scale;
        // The same delay at both ends of the block leaves no change to spread, so the step is one
        // even where the delay was limited.
        EXPECT_EQ(r4.increment, 1.0f) << "delay " << c.delay;
        Lagrange2Interpolator r2(&line);
        r2.BeginBlock(c.delay, c.delay, 100, 16, c.scale);
        EXPECT_EQ(r2.readPosition, c.readPosition) << "Lagrange2 delay " << c.delay << " scale " << c.scale;
    }
}

// The step is 1 - (d1 - d0) * scale / n with both delays in samples and already limited. From 10
// to 20 over 20 samples it is 1 - 10 / 20 = 0.5; from 20 to 10 it is 1.5. In the fourth case the
// limited ends differ by 1020 over 1020 samples, so the reader stands still; unlimited, 2000 /
// 1020 would have made it run backwards.
TEST_F(LagrangeTest, IncrementSpreadsTheDelayChangeOverTheBlock) {
    struct Case {
        float d0, d1, scale;
        size_t n;
        float increment;
    } const cases[] = {
        {10.0f, 20.0f, 1.0f, 20, 0.5f},
        {20.0f, 10.0f, 1.0f, 20, 1.5f},
        {0.01f, 0.02f, 1000.0f, 20, 0.5f},
        {0.0f, 2000.0f, 1.0f, 1020, 0.0f},   // both ends limited: 2 .. 1022
        {10.0f, 10.0f, 1.0f, 64, 1.0f},
    };
    for (const auto& c : cases) {
        Lagrange4Interpolator r(&line);
        r.BeginBlock(c.d0, c.d1, 100, c.n, c.scale);
        EXPECT_FLOAT_EQ(r.increment, c.increment) << c.d0 << " -> " << c.d1 << " over " << c.n;
    }
}

TEST_F(LagrangeTest, GrowingDelayReadsTheRampAtHalfSpeed) {
    FillRamp();
    Lagrange4Interpolator r(&line);
    r.BeginBlock(10.0f, 20.0f, 100, 20, 1.0f);
    ASSERT_EQ(r.increment, 0.5f);
    for (int j = 0; j < 20; ++j) EXPECT_NEAR(r.ReadSample(), 90.0f + 0.5f * float(j), 1e-4f) << "read " << j;
    // The writer moved on by 20: the delay is now 20.
    EXPECT_EQ(r.readPosition, 100.0f);

    Lagrange2Interpolator r2(&line);
    r2.BeginBlock(10.0f, 20.0f, 100, 20, 1.0f);
    for (int j = 0; j < 20; ++j) EXPECT_NEAR(r2.ReadSample(), 90.0f + 0.5f * float(j), 1e-4f) << "read " << j;
}

TEST_F(LagrangeTest, GlideCountdownSnapsIncrementBackToOne) {
    Lagrange4Interpolator r(&line);
    r.BeginBlock(10.0f, 20.0f, 100, 20, 1.0f);
    // Set after BeginBlock, which has just worked out the step of 0.5. Each read counts it down by
    // one, and the read that brings it to 0 puts the step back to 1. A countdown that is 0 from
    // the start is off, so the later 30 reads keep 0.5.
    r.glideCountdown = 3;
    r.ReadSample();
    r.ReadSample();
    EXPECT_EQ(r.glideCountdown, 1u);
    EXPECT_EQ(r.increment, 0.5f);
    r.ReadSample();
    EXPECT_EQ(r.glideCountdown, 0u);
    EXPECT_EQ(r.increment, 1.0f);

    // Without a countdown the block's increment stays.
    r.BeginBlock(10.0f, 20.0f, 100, 20, 1.0f);
    for (int j = 0; j < 30; ++j) r.ReadSample();
    EXPECT_EQ(r.increment, 0.5f);
    EXPECT_EQ(r.glideCountdown, 0u);
}

TEST_F(LagrangeTest, SamplesFromBeforeAClearReadAsSilence) {
    FillRamp();
    // The line was full of ramp values, so a read of 0 shows that what was written before the
    // clear no longer counts.
    line.Clear();
    Lagrange4Interpolator r(&line);
    r.BeginBlock(10.25f, 10.25f, 100, 16, 1.0f);
    EXPECT_EQ(r.ReadSample(), 0.0f);

    // Only the taps written since the clear contribute.
    r.BeginBlock(10.25f, 10.25f, 100, 16, 1.0f);
    // At position 89.75 the taps are 88 to 92, so slots 89 and 91 are taps 1 and 3; the other
    // three still read as 0. The block is begun again beforehand because the earlier read moved
    // the position on by one.
    line.Write(89, 1.0f);
    line.Write(91, 2.0f);
    // Worked out before ReadSample, which moves the position on after reading.
    float want = r.Coefficient(1) * 1.0f + r.Coefficient(3) * 2.0f;
    EXPECT_NEAR(r.ReadSample(), want, 1e-6f);

    EXPECT_EQ(line.Read(88), 0.0f);
    EXPECT_EQ(line.Read(89), 1.0f);
    EXPECT_EQ(line.Read(89 + kL), 1.0f);   // indexes wrap
}

TEST_F(LagrangeTest, ReaderWithoutALineReadsSilenceAndEmptyBlockKeepsPace) {
    Lagrange4Interpolator none;
    none.BeginBlock(10.0f, 10.0f, 100, 16, 1.0f);
    EXPECT_EQ(none.ReadSample(), 0.0f);

    // This line was never resized and holds no samples, which must read as silence just as a null
    // line does.
    DelayLine empty;
    Lagrange2Interpolator onEmpty(&empty);
    onEmpty.BeginBlock(10.0f, 10.0f, 100, 16, 1.0f);
    EXPECT_EQ(onEmpty.ReadSample(), 0.0f);

    Lagrange4Interpolator r(&line);
    // A block of no samples has nothing to spread the change from 10 to 20 over, and dividing by
    // its length would not give a usable step. The step falls back to 1.
    r.BeginBlock(10.0f, 20.0f, 100, 0, 1.0f);
    EXPECT_EQ(r.increment, 1.0f);
}

TEST_F(LagrangeTest, ReaderFollowsAResizedLine) {
    Lagrange4Interpolator r(&line);
    line.Resize(3000);   // rounds up to 4096
    ASSERT_EQ(line.length, 4096.0f);
    ASSERT_EQ(line.mask, 4095u);
    // The reader was built while the line had 1024 samples. The delay is limited to 4096 - 2 =
    // 4094, and 100 - 4094 + 4096 = 102.
    r.BeginBlock(5000.0f, 5000.0f, 100, 16, 1.0f);
    EXPECT_EQ(r.readPosition, 102.0f);   // limited to 4094 on the new line
}

TEST_F(LagrangeTest, ReadingAndMixingDoNotAllocate) {
    FillRamp();
    Lagrange4Interpolator r4(&line);
    Lagrange2Interpolator r2(&line);
    qc4::OutputBuffer out;
    float block[64];
    // Counting starts once the line, readers and buffers exist, so that only the calls made per
    // block are measured.
    testsupport::StartCountingAllocations();
    r4.BeginBlock(10.0f, 30.0f, 500, 64, 1.0f);
    r2.BeginBlock(10.0f, 30.0f, 500, 64, 1.0f);
    for (float& s : block) s = r4.ReadSample() + r2.ReadSample();
    // Records 64 as the block size, so the mix below has the size it expects and raises no notice.
    out.BeginWrite(64);
    out.MixWith(block, 64, {1.0f, 0.0f}, {0.0f, 0.0f});
    EXPECT_EQ(testsupport::StopCountingAllocations(), 0u);
}

// --- OutputBuffer::MixWith -------------------------------------------------------------------

class MixWithTest : public ::testing::Test {
protected:
    // A buffer written for a block of `frames` samples, each sample holding `value`.
    static void Prepare(qc4::OutputBuffer& b, size_t frames, float value) {
        // A marker value in the whole buffer makes samples beyond the written block recognisable.
        for (float& s : b.samples) s = -99.0f;
        float* s = b.BeginWrite(frames);
        for (size_t i = 0; i < frames; ++i) s[i] = value;
    }
    static std::vector<float> Constant(size_t n, float v) { return std::vector<float>(n, v); }
};

// A whole buffer is qc4::kMaxBlockSize (384) samples.
TEST_F(MixWithTest, MixesAtMostAWholeBufferAndReportsASizeMismatch) {
    // The count is first limited to 384 and only then compared with the frames written. So 428
    // into a full buffer raises nothing, while 428 into a block of 64 is reported as 384. A
    // mismatch does not shorten the mix: that last case changes all 384 samples, not 64.
    struct Case {
        size_t count;
        size_t frames;
        size_t mixed;
        const char* message;
    } const cases[] = {
        {428, 384, 384, ""},
        {384, 384, 384, ""},
        {256, 256, 256, ""},
        {64, 64, 64, ""},
        {100, 384, 100, "Error in OutputBuffer:MixWith: called with wrong size (got 100, expected 384)\n"},
        {428, 64, 384, "Error in OutputBuffer:MixWith: called with wrong size (got 384, expected 64)\n"},
        {0, 384, 0, "Error in OutputBuffer:MixWith: called with wrong size (got 0, expected 384)\n"},
    };
    static_assert(qc4::kMaxBlockSize == 384, "the cases are written for a buffer of 384 samples");
    for (const auto& c : cases) {
        qc4::OutputBuffer out;
        for (float& s : out.samples) s = -99.0f;
        out.BeginWrite(c.frames);
        std::vector<float> v = Constant(c.count, 5.0f);
        qc4::TakeAudioNotices();   // whatever earlier cases left raised
        testsupport::StderrCapture err;
        // The new signal has gain 1 and the old content gain 0, so a mixed sample becomes exactly
        // 5 and an untouched one keeps -99.
        out.MixWith(v.data(), c.count, {1.0f, 0.0f}, {0.0f, 0.0f});
        // Mixing runs on the audio thread: the mismatch is raised with its numbers, never printed.
        EXPECT_EQ(err.Text(), "") << "count " << c.count << " frames " << c.frames;
        qc4::AudioNoticeArgs args[size_t(qc4::AudioNotice::kNoticeCount)];
        // One bit per kind of notice; the numbers belonging to it are in args at the same index.
        // The text is built only here, away from the mixing.
        const uint32_t raised = qc4::TakeAudioNotices(args);
        // Starts empty, so a case without a notice compares equal to its empty message.
        char line[128] = "";
        if (raised & (1u << uint32_t(qc4::AudioNotice::kMixWrongSize)))
            qc4::FormatAudioNotice(qc4::AudioNotice::kMixWrongSize, args[size_t(qc4::AudioNotice::kMixWrongSize)], line,
                                   sizeof line);
        EXPECT_STREQ(line, c.message) << "count " << c.count << " frames " << c.frames;
        for (size_t i = 0; i < qc4::kMaxBlockSize; ++i)
            ASSERT_EQ(out.samples[i], i < c.mixed ? 5.0f : -99.0f) << "count " << c.count << " sample " << i;
        // Mixing leaves the recorded block size alone, even when the count differed from it, and
        // the buffer does not count as known silence.
        EXPECT_EQ(out.frames, c.frames);
        EXPECT_EQ(out.knownZeroFrames, 0u);
    }
}

TEST_F(MixWithTest, OppositeRampsCrossfadeLinearly) {
    qc4::OutputBuffer out;
    Prepare(out, 100, 1.0f);
    std::vector<float> v = Constant(100, 3.0f);
    testsupport::StderrCapture err;
    // Each pair is a start gain and a step per sample, the first for the incoming signal, the
    // second for what the buffer holds. At sample 50 both gains are 0.5, giving 3 * 0.5 + 1 * 0.5
    // = 2.
    out.MixWith(v.data(), 100, {0.0f, 0.01f}, {1.0f, -0.01f});
    EXPECT_EQ(err.Text(), "");
    for (size_t i = 0; i < 100; ++i) {
        double a = 0.01 * double(i);
        EXPECT_NEAR(out.samples[i], 3.0 * a + 1.0 * (1.0 - a), 1e-5) << "sample " << i;
    }
    EXPECT_EQ(out.samples[0], 1.0f);   // the first sample is all old content
}

TEST_F(MixWithTest, GainsApplyPerSample) {
    // Distinct samples on both sides catch a mix-up of which ramp scales which signal.
    qc4::OutputBuffer out;
    float* s = out.BeginWrite(4);
    const float old[] = {1.0f, 2.0f, 3.0f, 4.0f};
    const float v[] = {10.0f, 20.0f, 30.0f, 40.0f};
    for (int i = 0; i < 4; ++i) s[i] = old[i];
    out.MixWith(v, 4, {0.5f, 0.25f}, {2.0f, -1.0f});
    // Sample 1 is 0.75 * 20 + 1 * 2 = 17. At sample 3 the second gain has passed zero and is -1,
    // giving 50 - 4 = 46: gains are not held at zero. Quarter steps are exact in a float, hence
    // the exact comparison.
    const float want[] = {0.5f * 10 + 2 * 1, 0.75f * 20 + 1 * 2, 1.0f * 30 + 0 * 3, 1.25f * 40 - 1 * 4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out.samples[i], want[i]) << "sample " << i;
}

TEST_F(MixWithTest, MixesIntoTheLastBufferOfTheForwardChain) {
    qc4::OutputBuffer head, middle, tail;
    head.forward = &middle;
    middle.forward = &tail;
    for (float& s : head.samples) s = 7.0f;
    for (float& s : middle.samples) s = 7.0f;
    float* s = head.BeginWrite(128);   // lands in the tail
    // Goes past the 128 frames announced but stays within the buffer's 384 samples. The mix of 256
    // then has old content to add to: 2 * 1 + 1 * 1 = 3 up to sample 255.
    for (size_t i = 0; i < 256; ++i) s[i] = 1.0f;
    std::vector<float> v = Constant(256, 2.0f);
    qc4::TakeAudioNotices();   // whatever earlier tests left raised
    head.MixWith(v.data(), 256, {1.0f, 0.0f}, {1.0f, 0.0f});
    // The size checked is the tail's: it is what was written.
    qc4::AudioNoticeArgs args[size_t(qc4::AudioNotice::kNoticeCount)];
    EXPECT_EQ(qc4::TakeAudioNotices(args), 1u << uint32_t(qc4::AudioNotice::kMixWrongSize));
    // The first number is the count passed to the mix, the second the size the tail was written
    // with.
    EXPECT_EQ(args[size_t(qc4::AudioNotice::kMixWrongSize)].first, 256);
    EXPECT_EQ(args[size_t(qc4::AudioNotice::kMixWrongSize)].second, 128);
    EXPECT_EQ(tail.samples[0], 3.0f);
    EXPECT_EQ(tail.samples[255], 3.0f);
    EXPECT_EQ(head.samples[0], 7.0f);
    EXPECT_EQ(middle.samples[0], 7.0f);
}

TEST_F(MixWithTest, StereoMixesEachInputIntoItsBufferFromTheSameRamps) {
    qc4::OutputBuffer srcL, srcR, outL, outR;
    Prepare(srcL, 64, 1.0f);
    Prepare(srcR, 64, 2.0f);
    Prepare(outL, 64, 10.0f);
    Prepare(outR, 64, 20.0f);
    qc4::InputBuffer inL, inR;
    inL.ReadFrom(&srcL);
    inR.ReadFrom(&srcR);
    qc4::OutputBuffer* pair[2] = {&outL, &outR};
    qc4::InputBuffer* inputs[2] = {&inL, &inR};
    // The step is 1/64. At sample 32 both gains are 0.5, so left is 0.5 + 5 = 5.5 and right is 1 +
    // 10 = 11. Different constants in the four buffers make swapped sides show up.
    qc4::MixWithStereo(pair, inputs, 64, {0.0f, 0.015625f}, {1.0f, -0.015625f});
    for (size_t i = 0; i < 64; ++i) {
        float a = 0.015625f * float(i);   // exact steps, so the ramps are exact too
        EXPECT_EQ(outL.samples[i], a * 1.0f + (1.0f - a) * 10.0f) << "left " << i;
        EXPECT_EQ(outR.samples[i], a * 2.0f + (1.0f - a) * 20.0f) << "right " << i;
    }
}

// --- LevelDetector ---------------------------------------------------------------------------

TEST(LevelDetectorTest, SilenceSettlesAtTheDenormalGuardNotZero) {
    LevelDetector d;
    d.Setup(48000.0f, 0.01f);
    std::vector<float> x(48000, 0.0f);
    float ms = -1.0f, peak = -1.0f;
    d.Process(x.data(), x.size(), &ms, &peak);
    const float k = 6.2831855f / (48000.0f * 0.01f);
    // Each sample adds 1e-23 while the state decays by the factor 1 - k, so in silence it settles
    // where k * state = 1e-23. Here k is about 0.0131, which gives about 7.6e-22, well above the
    // denormal range of a float.
    EXPECT_NEAR(ms, 1e-23f / k, 1e-3f * (1e-23f / k));
    EXPECT_GE(ms, 1e-23f);
    EXPECT_EQ(peak, 0.0f);
    EXPECT_EQ(d.state, ms);
}

TEST(LevelDetectorTest, FirstSampleUsesSinglePrecisionCoefficient) {
    LevelDetector d;
    d.Setup(44100.0f, 4.0f);   // a case where a double-precision 2 pi gives a different k
    const float k = 6.2831855f / (44100.0f * 4.0f);
    EXPECT_EQ(d.k, k);
    EXPECT_EQ(d.kMinus1, k - 1.0f);
    const float x = 0.5f;
    float ms = 0.0f;
    d.Process(&x, 1, &ms, nullptr);
    // A detector just set up starts from 0, so the decaying term drops out and only k * 0.5 * 0.5
    // and the guard remain.
    EXPECT_EQ(ms, k * 0.25f + 1e-23f);
}

TEST(LevelDetectorTest, TracksTheMeanSquareOfASine) {
    struct Case {
        float amplitude, frequency, timeConstant;
    } const cases[] = {{0.5f, 1000.0f, 0.1f}, {1.0f, 440.0f, 4.0f}, {0.1f, 3000.0f, 0.05f}};
    for (const auto& c : cases) {
        LevelDetector d;
        const float rate = 48000.0f;
        d.Setup(rate, c.timeConstant);
        // Three time constants plus one second at this rate, long enough for the start from zero
        // to fade: with 4 s the remainder is about e^-20.
        const size_t n = size_t(rate * c.timeConstant * 3.0f) + 48000;
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i) x[i] = c.amplitude * float(std::sin(2.0 * M_PI * c.frequency * double(i) / rate));
        float ms = 0.0f, peak = 0.0f;
        d.Process(x.data(), n, &ms, &peak);
        const float want = c.amplitude * c.amplitude / 2.0f;
        EXPECT_NEAR(ms, want, 0.03f * want) << "amplitude " << c.amplitude << " tc " << c.timeConstant;
        // The tolerance allows for samples that fall just beside the crest of the sine.
        EXPECT_NEAR(peak, c.amplitude, 1e-3f * c.amplitude);
    }
}

TEST(LevelDetectorTest, PeakIsTheMagnitudeOfTheLargestSampleOfTheBlock) {
    struct Case {
        std::vector<float> x;
        float peak;
    } const cases[] = {
        {{0.1f, -0.9f, 0.5f}, 0.9f},
        {{-0.25f}, 0.25f},
        {{0.3f, 0.0f, -0.3f}, 0.3f},
        {{0.0f, 0.0f}, 0.0f},
        {{}, 0.0f},
    };
    for (const auto& c : cases) {
        LevelDetector d;
        d.Setup(48000.0f, 0.01f);
        // Louder than every case below, so a peak carried over from this block would be noticed.
        // Either result pointer may be null when that value is not wanted.
        float big = 1.0f;
        float peak = -1.0f;
        d.Process(&big, 1, nullptr, &peak);   // the peak is per block, not held
        d.Process(c.x.data(), c.x.size(), nullptr, &peak);
        EXPECT_EQ(peak, c.peak) << "block of " << c.x.size();
    }
}

TEST(LevelDetectorTest, StateCarriesAcrossBlocksAndEmptyBlocksReportIt) {
    std::vector<float> x(1000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(0.01 * double(i)));
    LevelDetector whole, split;
    whole.Setup(48000.0f, 0.01f);
    split.Setup(48000.0f, 0.01f);
    float a = 0.0f, b = 0.0f;
    whole.Process(x.data(), 1000, &a, nullptr);
    split.Process(x.data(), 300, &b, nullptr);
    split.Process(x.data() + 300, 700, &b, nullptr);
    // Exactly equal, not merely close: the state is what links one block to the next, so where a
    // signal is split must not matter.
    EXPECT_EQ(a, b);

    float ms = 0.0f, peak = -1.0f;
    // With no samples the input pointer may be null. The mean square is reported from the state
    // unchanged, while the peak, which belongs to the block, is 0.
    split.Process(nullptr, 0, &ms, &peak);
    EXPECT_EQ(ms, b);
    EXPECT_EQ(peak, 0.0f);
    EXPECT_EQ(split.state, b);

    // Setting up again, even with the same values, puts the state back to zero.
    split.Setup(48000.0f, 0.01f);
    split.Process(nullptr, 0, &ms, nullptr);
    EXPECT_EQ(ms, 0.0f);
}

}  // namespace
