// Wave shapers and level processors: CV shaper, wavefolder, rectifier, wavewrapper, saturator
// modules, crusher, stereo utility and RMS meter.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "modules/envelopes/rms.h"
#include "modules/mixers/stereo_util.h"
#include "modules/shapers/crusher.h"
#include "modules/shapers/cv_shaper.h"
#include "modules/shapers/rectifier.h"
#include "modules/shapers/saturator.h"
#include "modules/shapers/wavefolder.h"
#include "modules/shapers/wavewrapper.h"
#include "quillcore4/envelopes/qc4_rms.h"
#include "quillcore4/mixers/qc4_stereo_util.h"
#include "quillcore4/shapers/qc4_crusher.h"
#include "quillcore4/shapers/qc4_cv_shaper.h"
#include "quillcore4/shapers/qc4_rectifier.h"
#include "quillcore4/shapers/qc4_wavefolder.h"
#include "quillcore4/shapers/qc4_wavewrapper.h"
#include "support/catalogue_patch.h"
#include "support/module_sweep.h"
#include "support/module_type_rows.h"
#include "support/tone_measures.h"

namespace {

using Quorvelander::Module;

// Standard C++ does not define M_PI, so the test sines take their pi from here.
constexpr double kPi = 3.14159265358979323846;

// A DSP object of type D fed from two blocks of our own, one engine block at a time.
template <class D>
struct Rig {
    qc4::OutputBuffer feed[2];   // declared first: outlives the DSP that reads it
    // Owned on the heap and destroyed before feed. The base Rig connects no input: each derived
    // rig or test points the inputs it wants at feed[0] or feed[1], and an input left alone reads
    // its default.
    std::unique_ptr<D> dsp;
    size_t n;
    // Index of the first sample of the next block. Block() moves it on, so after a call the block
    // just computed starts at sample - n, which the stereo tests use to recompute their expected
    // values.
    uint64_t sample = 0;

    explicit Rig(float rate = 44100.0f, size_t block = 22) : dsp(new D(rate)), n(block) {}

    // Runs one block with channel c's input from f(sample index).
    void Block(const std::function<float(uint64_t, size_t)>& f) {
        // Both feeds are written on every call, connected or not, so a test can attach or detach
        // an input between blocks and the other channel's signal runs on without a jump in its
        // sample index.
        for (size_t c = 0; c < 2; ++c) {
            float* x = feed[c].BeginWrite(n);
            for (size_t i = 0; i < n; ++i) x[i] = f(sample + i, c);
        }
        sample += n;
        // The feeds have to be filled before this call, because the DSP reads the block they hold
        // while it computes its own.
        dsp->Process(n);
    }
    void Blocks(size_t count, const std::function<float(uint64_t, size_t)>& f) {
        for (size_t b = 0; b < count; ++b) Block(f);
    }
    // The lambda holds its own copy of v, so the function stays valid after the caller's argument
    // is gone.
    static std::function<float(uint64_t, size_t)> Constant(float v) {
        return [v](uint64_t, size_t) { return v; };
    }
};

// Gives the block most recently written to the buffer. The tests mostly look at element n - 1,
// where a ramp spread over the block has run its course, and ask for the pointer again after the
// next block.
const float* Samples(const qc4::OutputBuffer& b) { return b.Last()->samples; }

// ================================================================================================
// CV shaper
// ================================================================================================

// The loops the closed forms replace, as the curves were first written: they reach their
// result by reflection or subtraction, so they only serve for moderate drives here.
float LoopFold(float v, float lo, float hi) {
    while (v < lo || v > hi) v = v > hi ? 2.0f * hi - v : 2.0f * lo - v;
    // In a window from -5 to 5, 17 reflects at the top edge to 10 - 17 = -7 and then at the bottom
    // edge to -10 + 7 = -3. A value exactly on an edge ends the loop, so both edges map to
    // themselves.
    return v;
}
// The step is half the window's width, so the sign survives: 7 gives 2 and -7 gives -2. Positive
// values from outside land above 0 and up to 5, so 10 gives 5 and not 0.
float LoopHalfWrapBipolar(float v) {
    while (v < -5.0f) v += 5.0f;
    while (v > 5.0f) v -= 5.0f;
    return v;
}
// Steps of 5 in a window of 10 bring larger values into its upper half: 13 gives 8, and 20 stops
// at 10. There is no step for negative values, which come back unchanged.
float LoopHalfWrapUnipolar(float v) {
    while (v > 10.0f) v -= 5.0f;
    return v;
}
// A full-width step carries a value over to the other side: 7 gives -3, and 16 goes through 6 to
// -4. From outside, 15 stops at 5 and -15 at -5, so each edge is reached from its own side.
float LoopWrapBipolar(float v) {
    while (v > 5.0f) v -= 10.0f;
    while (v < -5.0f) v += 10.0f;
    return v;
}
// 13 gives 3, and 20 stops at 10 because the comparison is strict. As in the half wrap, negative
// values are not brought into the window.
float LoopWrapUnipolar(float v) {
    while (v > 10.0f) v -= 10.0f;
    return v;
}

// One curve under test beside its slow reference. The tests walk this table, so a new closed form
// is covered by adding a row with its loop and its window.
struct ClosedForm {
    const char* name;
    float (*closed)(float);
    std::function<float(float)> loop;
    float lo, hi;   // the window; the unipolar wraps take only v >= 0
    // Set where the loop has no step for values below 0 and would return them as they are. The
    // tests then skip negative inputs, since the loop says nothing about them.
    bool nonNegativeOnly;
};

// The folds share one loop and differ only in the window their lambdas pass. The unipolar fold
// also accepts negative values, as it reflects them at 0: -3 becomes 3.
std::vector<ClosedForm> ClosedForms() {
    using namespace qc4::cvshaper;
    return {
        {"fold bipolar", FoldBipolar, [](float v) { return LoopFold(v, -5.0f, 5.0f); }, -5.0f, 5.0f, false},
        {"fold unipolar", FoldUnipolar, [](float v) { return LoopFold(v, 0.0f, 10.0f); }, 0.0f, 10.0f, false},
        {"half wrap bipolar", HalfWrapBipolar, LoopHalfWrapBipolar, -5.0f, 5.0f, false},
        {"half wrap unipolar", HalfWrapUnipolar, LoopHalfWrapUnipolar, 0.0f, 10.0f, true},
        {"wrap bipolar", WrapBipolar, LoopWrapBipolar, -5.0f, 5.0f, false},
        {"wrap unipolar", WrapUnipolar, LoopWrapUnipolar, 0.0f, 10.0f, true},
    };
}

// Three checks of different strictness: exact equality inside the window, a tolerance over a wide
// range outside it, and exact equality again at the points that land on an edge.
TEST(CVShaperCurves, ClosedFormsMatchTheLoopsAndKeepInRangeValuesExactly) {
    for (const ClosedForm& f : ClosedForms()) {
        SCOPED_TRACE(f.name);
        // Inside the window nothing is computed: bit-identical.
        for (float v = f.lo; v <= f.hi; v += 0.37f) {
            if (f.nonNegativeOnly && v < 0.0f) continue;
            EXPECT_EQ(f.closed(v), v) << v;
        }
        // The 0.37 steps end at about 4.99 or 9.99, so the upper edge needs a check of its own.
        EXPECT_EQ(f.closed(f.lo), f.lo);
        EXPECT_EQ(f.closed(f.hi), f.hi);
        // A curve that added an offset and took it away again would round this tiny value to 0.
        // Getting it back unchanged shows that in-window values skip the arithmetic.
        EXPECT_EQ(f.closed(1e-30f), 1e-30f);
        // Outside it, the loops' results within float rounding of the loops' own steps.
        for (float v = -300.0f; v <= 300.0f; v += 0.173f) {
            if (f.nonNegativeOnly && v < 0.0f) continue;
            // The tolerance covers rounding only. A closed form that counted one step too many or
            // too few near a jump would be off by 5 or 10 and fail clearly.
            EXPECT_NEAR(f.closed(v), f.loop(v), 2e-4f) << v;
        }
        // Exact window edges reached from outside, where rounding would pick the other edge.
        for (float v : {15.0f, 25.0f, -15.0f, 20.0f, 30.0f, -20.0f}) {
            if (f.nonNegativeOnly && v < 0.0f) continue;
            // A plain remainder would turn 20 into 0 in the 0 to 10 wrap, where the loop stops at
            // 10. Equality is exact here so that the choice of edge is part of the contract.
            EXPECT_EQ(f.closed(v), f.loop(v)) << v;
        }
    }
}

// Only the closed forms run here. The loops would not end for these inputs: infinity minus 5 is
// still infinity, and FLT_MAX minus 5 rounds back to FLT_MAX.
TEST(CVShaperCurves, InfiniteAndHugeDrivesEndInsideTheWindow) {
    const float inputs[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            FLT_MAX, -FLT_MAX, 1e30f, -1e30f, 3.4e20f, 16777217.0f, -7e9f};
    for (const ClosedForm& f : ClosedForms()) {
        for (float v : inputs) {
            if (f.nonNegativeOnly && v < 0.0f) continue;
            // For the largest inputs neighbouring floats are much further apart than the window is
            // wide, so no particular value is expected, only a finite one between the edges.
            const float y = f.closed(v);
            EXPECT_TRUE(std::isfinite(y)) << f.name << " of " << v;
            EXPECT_GE(y, f.lo) << f.name << " of " << v;
            EXPECT_LE(y, f.hi) << f.name << " of " << v;
        }
    }
}

struct CVShaperRig : Rig<qc4::CVShaper> {
    // An audio input reads the output, so whole blocks are computed.
    CVShaperRig() {
        // Only the first feed is wired. The second is still written by Block() but has no effect
        // on this module.
        dsp->signal.ReadFrom(&feed[0]);
        dsp->output.Retain();
    }
    // Output of one block of constant input x.
    float Run(int curve, int mode, float x, float amount = 0.0f, float inGain = 5.0f, float outGain = 5.0f) {
        // Each call sets all five knobs, so one rig can go through many cases without a setting
        // left over from the one before. The default gains of 5 are unity.
        dsp->effect.value = float(curve);
        dsp->mode.value = float(mode);
        dsp->amount.value = amount;
        dsp->inputGain.value = inGain;
        dsp->outputGain.value = outGain;
        Block(Constant(x));
        // The last sample of the block. The tests change knobs and read the result after a single
        // block, so a new setting must have taken full effect by this point.
        return Samples(dsp->output)[n - 1];
    }
};

TEST(CVShaper, CurvesGiveTheirValuesAtUnitDrive) {
    // amount 0 and unity gains: drive G = the range minimum, 1.
    struct Case {
        int curve, mode;
        float x, expected;
    };
    using namespace qc4::cvshaper;
    // In the unipolar rows only the fold gives a negative input a value of its own, -3 reflecting
    // to 3. Clip, saturation and both wraps give 0 there, which matters for the wraps because
    // their closed forms are tested on their own only from 0 up. In the bipolar rows 17 folds
    // twice, through -7 to -3.
    const Case cases[] = {
        {kFold, kBipolar, 7.0f, 3.0f},       {kFold, kBipolar, 17.0f, -3.0f},   {kFold, kBipolar, 4.0f, 4.0f},
        {kHalfWrap, kBipolar, 7.0f, 2.0f},   {kHalfWrap, kBipolar, -7.0f, -2.0f},
        {kWrap, kBipolar, 7.0f, -3.0f},      {kHalfWrap, kUnipolar, 13.0f, 8.0f}, {kWrap, kUnipolar, 13.0f, 3.0f},
        {kFold, kUnipolar, 13.0f, 7.0f},     {kFold, kUnipolar, -3.0f, 3.0f},
        {kHardClip, kBipolar, 7.0f, 5.0f},   {kHardClip, kBipolar, -7.0f, -5.0f}, {kHardClip, kUnipolar, -1.0f, 0.0f},
        {kHardClip, kUnipolar, 12.0f, 10.0f},
        {kSoftSaturation, kUnipolar, -3.0f, 0.0f},
        {kHalfWrap, kUnipolar, -4.0f, 0.0f}, {kWrap, kUnipolar, -4.0f, 0.0f},
    };
    // One rig serves all rows, so a result that depended on the previous curve or mode would show
    // up as a failure.
    CVShaperRig rig;
    for (const Case& c : cases)
        EXPECT_NEAR(rig.Run(c.curve, c.mode, c.x), c.expected, 1e-5f) << "curve " << c.curve << " mode " << c.mode
                                                                       << " x " << c.x;
}

TEST(CVShaper, SoftSaturationIsOddAndTendsToTheWindowEdge) {
    CVShaperRig rig;
    for (float x : {0.3f, 2.0f, 5.0f, 40.0f}) {
        const float y = rig.Run(qc4::cvshaper::kSoftSaturation, qc4::cvshaper::kBipolar, x);
        EXPECT_FLOAT_EQ(rig.Run(qc4::cvshaper::kSoftSaturation, qc4::cvshaper::kBipolar, -x), -y);
        // The inequality is strict up to an input of 40: the curve nears the window edge without
        // reaching it, unlike the hard clip.
        EXPECT_LT(y, 5.0f);
        EXPECT_GT(y, 0.0f);
    }
    // Slope 1 at 0.
    EXPECT_NEAR(rig.Run(qc4::cvshaper::kSoftSaturation, qc4::cvshaper::kBipolar, 0.001f), 0.001f, 1e-6f);
    // There is only a lower limit this far out, because float rounding may bring the result to 5
    // itself.
    EXPECT_GT(rig.Run(qc4::cvshaper::kSoftSaturation, qc4::cvshaper::kBipolar, 1e4f), 4.999f);
}

TEST(CVShaper, AmountSpansTheCurvesRange) {
    CVShaperRig rig;
    // Hard clip passes the drive below the window: amount 0 is x 1, amount 10 is x 10.
    EXPECT_NEAR(rig.Run(qc4::cvshaper::kHardClip, qc4::cvshaper::kBipolar, 0.3f, 0.0f), 0.3f, 1e-6f);
    // 0.3 x 10 = 3 stays below the clip at 5, so the output shows the drive itself. An input of
    // 0.5 or more would be clipped at this setting and hide it.
    EXPECT_NEAR(rig.Run(qc4::cvshaper::kHardClip, qc4::cvshaper::kBipolar, 0.3f, 10.0f), 3.0f, 1e-5f);
    // Half wrap reaches x 6 at the top.
    EXPECT_NEAR(rig.Run(qc4::cvshaper::kHalfWrap, qc4::cvshaper::kBipolar, 0.5f, 10.0f), 3.0f, 1e-5f);
    // Sine with no input gain: 0 whatever the input, in both windows.
    EXPECT_EQ(rig.Run(qc4::cvshaper::kSine, qc4::cvshaper::kBipolar, 4.0f, 5.0f, 0.0f), 0.0f);
    EXPECT_NEAR(rig.Run(qc4::cvshaper::kSine, qc4::cvshaper::kUnipolar, 4.0f, 5.0f, 0.0f), 0.0f, 1e-5f);
    // Bipolar sine: the output gain knob scales sin(pi/10 G x): x = 5, G = 1 is the crest.
    EXPECT_NEAR(rig.Run(qc4::cvshaper::kSine, qc4::cvshaper::kBipolar, 5.0f), 5.0f, 1e-4f);
}

TEST(CVShaper, CurvesAboveTheLastKnobPositionPassTheInputWithoutConsultingTheRanges) {
    CVShaperRig rig;
    // The range matrix writes to stderr when asked for an unknown curve, so an empty capture over
    // the whole loop proves it was not asked. The values start at 5.6, which counts as curve 6 by
    // rounding; cut to an integer it would be curve 5, a real one.
    testing::internal::CaptureStderr();
    for (float e : {5.6f, 6.0f, 7.0f, 7.4f, 40.0f}) {
        rig.dsp->effect.value = e;
        rig.dsp->inputGain.value = 20.0f;   // no gains either
        rig.dsp->outputGain.value = 0.0f;
        rig.Block(Rig<qc4::CVShaper>::Constant(3.25f));
        // With the output gain knob at 0, a path that applied the gains could not return 3.25
        // exactly.
        EXPECT_EQ(Samples(rig.dsp->output)[rig.n - 1], 3.25f) << e;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CVShaper, TheRangeMatrixReportsInvalidKeysAndFallsBackToTheFirstEntry) {
    qc4::CVShaper s(44100.0f);
    struct Case {
        int mode, curve;
        const char* line;
    };
    // Each row breaks one key and keeps the other valid, so the line printed names the key at
    // fault. Valid modes are 0 and 1, valid curves 0 to 5.
    const Case cases[] = {
        {2, 0, "CVShaper::AmountRangeMatrix::Get: invalid mode (2).\n"},
        {-1, 3, "CVShaper::AmountRangeMatrix::Get: invalid mode (-1).\n"},
        {0, 6, "CVShaper::AmountRangeMatrix::Get: invalid effect (6).\n"},
        {1, -2, "CVShaper::AmountRangeMatrix::Get: invalid effect (-2).\n"},
    };
    for (const Case& c : cases) {
        // Capture starts again for each row because GetCapturedStderr() ends it, and googletest
        // allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        const qc4::CVShaper::AmountRange r = s.amountRanges.Get(c.mode, c.curve);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(r.minimum, 1.0f);
        EXPECT_EQ(r.maximum, 10.0f);
    }
    // The fallback entry ends at 10, so a maximum of 6 shows that valid keys reach their own entry
    // and not the first one.
    EXPECT_EQ(s.amountRanges.Get(1, 4).maximum, 6.0f);
}

TEST(CVShaper, UnconnectedInputGivesSilenceAndTheLedsShowTheWindow) {
    // Built without the rig so that the signal input has never been connected. The silence must
    // hold for all six curves in the default mode.
    qc4::CVShaper s(44100.0f);
    for (int curve = 0; curve < 6; ++curve) {
        s.effect.value = float(curve);
        s.Process(22);
        for (size_t i = 0; i < 22; ++i) ASSERT_EQ(Samples(s.output)[i], 0.0f) << curve;
    }
    // Bipolar LEDs: -5 V reads 0, +5 V reads 10.
    CVShaperRig rig;
    rig.Run(qc4::cvshaper::kHardClip, qc4::cvshaper::kBipolar, -5.0f);
    EXPECT_EQ(rig.dsp->inputLevelLed.value, 0.0f);
    // The reading has to travel from 0, where the -5 V block left it, to 10, and is given three
    // blocks for that.
    for (int i = 0; i < 3; ++i) rig.Run(qc4::cvshaper::kHardClip, qc4::cvshaper::kBipolar, 5.0f);
    EXPECT_EQ(rig.dsp->inputLevelLed.value, 10.0f);
    EXPECT_EQ(rig.dsp->outputLevelLed.value, 10.0f);
}

// ================================================================================================
// Wavefolder
// ================================================================================================

struct FolderRig : Rig<qc4::Wavefolder<2>> {
    // Coupling is off because a DC blocker would remove the constant drives these tests use, and
    // high quality is off so that the plain fold is measured without the oversampling filters.
    // Only the first input is connected.
    FolderRig(int topology, float smooth) {
        dsp->inTopology.value = float(topology);
        dsp->inSmooth.value = smooth;
        dsp->inHighQuality.value = 0.0f;
        dsp->inACCoupling.value = 0.0f;
        dsp->inAudio[0].ReadFrom(&feed[0]);
    }
    // Settled output for a constant drive (fold factor 1, unity gains).
    float Settle(float x, size_t blocks = 60) {
        // The default of 60 blocks is 1320 samples, about 30 ms at 44.1 kHz.
        Blocks(blocks, Constant(x));
        return Samples(dsp->outAudio[0])[n - 1];
    }
};

TEST(Wavefolder, PeriodicTopologyIsATriangleOfPeriodTwenty) {
    struct Case {
        float smooth, drive, expected;
    };
    // The unsmoothed rows follow a triangle with peaks of 5 at 5 and -5 at 15: 12 gives 10 - 12 =
    // -2, and 20 is back at 0. Drives of 5 and 15 sit right on the corners.
    const Case cases[] = {
        {0.0f, 7.0f, 3.0f}, {0.0f, 12.0f, -2.0f}, {0.0f, 20.0f, 0.0f}, {0.0f, -7.0f, -3.0f}, {0.0f, 5.0f, 5.0f},
        {0.0f, 15.0f, -5.0f}, {0.0f, 0.0f, 0.0f},
        // Full smoothing rounds the corners: the corner starts at 0 and peaks at 10 of drive.
        {10.0f, 5.0f, 5.0f}, {10.0f, 2.5f, 3.75f},
    };
    for (const Case& c : cases) {
        FolderRig rig(qc4::wavefolder::kPeriodic, c.smooth);
        // One block is enough for the periodic fold, whose expected values hold by the end of the
        // first block. The cascade test below allows 200 blocks and a wider tolerance.
        EXPECT_NEAR(rig.Settle(c.drive, 1), c.expected, 1e-5f) << "smooth " << c.smooth << " drive " << c.drive;
    }
}

TEST(Wavefolder, CascadeFoldsOnceAtTheFirstStage) {
    FolderRig rig(qc4::wavefolder::kCascade, 0.0f);
    // 5.5 passes the threshold of 5 by 0.5 and is reflected to 4.5. The later stages leave it
    // alone, as it is now below the threshold.
    EXPECT_NEAR(rig.Settle(5.5f, 200), 4.5f, 1e-3f);
    EXPECT_EQ(rig.dsp->outTopologyLed[1].value, 10.0f);
    EXPECT_EQ(rig.dsp->outTopologyLed[0].value, 0.0f);
    // The effect LED lights because the drive was folded. The test with the 4 V sine below checks
    // the opposite case.
    EXPECT_EQ(rig.dsp->outEffectLed[0].value, 10.0f);
}

TEST(Wavefolder, RoundedStagesMeetTheirPieces) {
    qc4::RoundedFoldStage s;
    s.Set(5.0f, 3.0f);   // corner at 3, peak 5 at 7, fold-back from 11
    EXPECT_FLOAT_EQ(s.Apply(2.0f), 2.0f);
    // The expected values at 3, 7 and 11 lie on the parabola 5 - (x - 7)^2 / 8. Its slope is 1 at
    // 3 and -1 at 11, so it can join the straight pieces on both sides without a kink.
    EXPECT_NEAR(s.Apply(3.0f), 3.0f, 1e-5f);
    EXPECT_NEAR(s.Apply(7.0f), 5.0f, 1e-5f);
    EXPECT_NEAR(s.Apply(11.0f), 3.0f, 1e-5f);
    // Past 11 the stage falls one for one: 3 - (12 - 11) = 2.
    EXPECT_NEAR(s.Apply(12.0f), 2.0f, 1e-5f);
    // The stage is odd, so the negative side needs no table of its own here.
    EXPECT_FLOAT_EQ(s.Apply(-7.0f), -s.Apply(7.0f));
}

TEST(Wavefolder, UnknownTopologyLeavesTheDriveAndTheLedsDark) {
    for (float t : {3.0f, -1.0f}) {
        FolderRig rig(0, 0.0f);
        rig.dsp->inTopology.value = t;
        // 7 V is above the threshold and the periodic fold would turn it into 3, so 7 at the
        // output means no shaping took place. Three blocks leave room for a topology change, which
        // takes effect over a faded block.
        EXPECT_FLOAT_EQ(rig.Settle(7.0f, 3), 7.0f);
        EXPECT_EQ(rig.dsp->outTopologyLed[0].value, 0.0f);
        EXPECT_EQ(rig.dsp->outTopologyLed[1].value, 0.0f);
    }
}

TEST(Wavefolder, TopologyChangeFadesOutThenRisesFromZero) {
    FolderRig rig(qc4::wavefolder::kPeriodic, 0.0f);
    // 3 V is below the threshold, so both topologies would pass it unchanged and whatever moves in
    // the next two blocks is the fade alone.
    const float before = rig.Settle(3.0f, 5);
    ASSERT_NEAR(before, 3.0f, 1e-5f);
    rig.dsp->inTopology.value = float(qc4::wavefolder::kCascade);
    rig.Block(Rig<qc4::Wavefolder<2>>::Constant(3.0f));
    const float* y = Samples(rig.dsp->outAudio[0]);
    EXPECT_EQ(rig.dsp->TopologyInUse(), qc4::wavefolder::kPeriodic);   // the old function, fading
    EXPECT_NEAR(y[0], 3.0f, 1e-5f);
    // The fade drops by 1/n per sample: full level at index 0 and 3/22, about 0.136, at index 21.
    // It would reach 0 at the first sample of the next block, which is where the new topology
    // starts.
    EXPECT_NEAR(y[rig.n - 1], 3.0f / float(rig.n), 1e-4f);
    rig.Block(Rig<qc4::Wavefolder<2>>::Constant(3.0f));
    // The switch happens between blocks, at the silent point of the fade. Switching earlier would
    // put the jump between the two functions at an audible level.
    EXPECT_EQ(rig.dsp->TopologyInUse(), qc4::wavefolder::kCascade);
    EXPECT_NEAR(Samples(rig.dsp->outAudio[0])[0], 0.0f, 1e-6f);   // input gain from 0
}

TEST(Wavefolder, MonoRuleCopiesOnlyTheFirstChannel) {
    {
        FolderRig rig(qc4::wavefolder::kPeriodic, 0.0f);
        const float y = rig.Settle(7.0f, 2);
        EXPECT_NEAR(y, 3.0f, 1e-5f);
        EXPECT_EQ(Samples(rig.dsp->outAudio[1])[rig.n - 1], y);
    }
    {
        FolderRig rig(qc4::wavefolder::kPeriodic, 0.0f);
        // With only the second input connected the first output stays silent: the copy goes from
        // channel 1 to channel 2 and not back. The rectifier and the stereo utility differ here,
        // as their tests show.
        rig.dsp->inAudio[0].ReadDefault();
        rig.dsp->inAudio[1].ReadFrom(&rig.feed[1]);
        rig.Blocks(2, Rig<qc4::Wavefolder<2>>::Constant(7.0f));
        EXPECT_EQ(Samples(rig.dsp->outAudio[0])[rig.n - 1], 0.0f);
        EXPECT_NEAR(Samples(rig.dsp->outAudio[1])[rig.n - 1], 3.0f, 1e-5f);
    }
}

TEST(Wavefolder, DefaultKnobsKeepAFourVoltSineBelowTheThresholds) {
    for (int topology : {1, 2}) {
        FolderRig rig(topology, 0.0f);
        // The fold knob starts at 0.5, a factor of 1 (1.5 gives x 3 in the alias cases), so a 4 V
        // crest stays under the 5 V threshold. The 400 blocks are 8800 samples, about 44 periods.
        rig.Blocks(400, [](uint64_t i, size_t) { return 4.0f * float(std::sin(2.0 * kPi * 220.0 * double(i) / 44100.0)); });
        EXPECT_EQ(rig.dsp->outEffectLed[0].value, 0.0f) << topology;
    }
}

// ================================================================================================
// Rectifier
// ================================================================================================

struct RectifierRig : Rig<qc4::Rectifier<2>> {
    // Coupling is not touched because the rectifier's knob starts at 0, unlike the wavefolder's,
    // which starts at 10 and has to be turned off in its rig.
    RectifierRig() {
        dsp->inHighQuality.value = 0.0f;
        dsp->inAudio[0].ReadFrom(&feed[0]);
    }
    // Collects the last sample of the outputs in kind order: full positive, half positive, full
    // negative, half negative. The expected vectors below rely on that order.
    std::vector<float> Outputs(size_t channel) {
        std::vector<float> v;
        for (size_t k = 0; k < qc4::rectifier::kKinds; ++k) v.push_back(Samples(dsp->Output(k, channel))[n - 1]);
        return v;
    }
};

TEST(Rectifier, FourOutputsOfTheBiasedInput) {
    struct Case {
        float input, bias, gain;
        std::vector<float> expected;   // full +, half +, full -, half -
    };
    // The bias is added before rectifying and the gain applied after: -2 + 1 = -1 gives 1, 0, -1,
    // -1, and a gain knob of 10, twice the unity setting of 5, doubles these to 2, 0, -2, -2.
    const Case cases[] = {
        {3.0f, 0.0f, 5.0f, {3.0f, 3.0f, -3.0f, 0.0f}},
        {-2.0f, 0.0f, 5.0f, {2.0f, 0.0f, -2.0f, -2.0f}},
        {-2.0f, 1.0f, 5.0f, {1.0f, 0.0f, -1.0f, -1.0f}},
        {-2.0f, 1.0f, 10.0f, {2.0f, 0.0f, -2.0f, -2.0f}},
    };
    for (const Case& c : cases) {
        RectifierRig rig;
        rig.dsp->inBias.value = c.bias;
        rig.dsp->inOutputGain.value = c.gain;
        rig.Blocks(2, Rig<qc4::Rectifier<2>>::Constant(c.input));
        const std::vector<float> got = rig.Outputs(0);
        for (size_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(got[k], c.expected[k]) << c.input << " kind " << k;
        EXPECT_EQ(rig.Outputs(1), got);   // channel 2 unconnected carries channel 1
    }
}

TEST(Rectifier, NormalsInEitherDirectionAndSilencesWithoutInputs) {
    RectifierRig rig;
    // Only the second input is connected now, yet channel 1 must carry its signal. Once that one
    // is detached too, a single block has to bring both channels to exact silence, although the
    // feeds are still being written.
    rig.dsp->inAudio[0].ReadDefault();
    rig.dsp->inAudio[1].ReadFrom(&rig.feed[1]);
    rig.Blocks(2, Rig<qc4::Rectifier<2>>::Constant(-2.0f));
    EXPECT_EQ(rig.Outputs(0), (std::vector<float>{2.0f, 0.0f, -2.0f, -2.0f}));
    rig.dsp->inAudio[1].ReadDefault();
    rig.Blocks(1, Rig<qc4::Rectifier<2>>::Constant(-2.0f));
    for (size_t c = 0; c < 2; ++c)
        EXPECT_EQ(rig.Outputs(c), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(Rectifier, AcCouplingRemovesTheMeanOfTheFullWaveOutput) {
    RectifierRig rig;
    rig.dsp->inACCoupling.value = 10.0f;
    auto sine = [](uint64_t i, size_t) { return 4.0f * float(std::sin(2.0 * kPi * 100.0 * double(i) / 44100.0)); };
    // 0.6 x 44100 / 22 is cut to 1202 blocks, which gives the DC blocker its time to settle before
    // the mean is taken.
    rig.Blocks(size_t(0.6 * 44100 / 22), sine);
    double sum = 0.0;
    // Integer division gives 40 blocks, or 880 samples, two short of the 882 in 20 ms. Two samples
    // of at most 4 V shift the mean by less than 0.01, well inside the tolerance of 0.05.
    const size_t blocks = 441 * 2 / 22;   // 20 ms: two periods of the rectified 100 Hz
    for (size_t b = 0; b < blocks; ++b) {
        rig.Block(sine);
        for (size_t i = 0; i < rig.n; ++i) sum += Samples(rig.dsp->outFullWavePos[0])[i];
    }
    EXPECT_NEAR(sum / double(blocks * rig.n), 0.0, 0.05);   // the uncoupled mean is 2.55 V
}

TEST(Rectifier, HighQualityLedFadesTwiceAsFast) {
    RectifierRig rig;
    rig.dsp->inHighQuality.value = 10.0f;
    rig.Block(Rig<qc4::Rectifier<2>>::Constant(1.0f));
    ASSERT_EQ(rig.dsp->outHighQualityLed.value, 10.0f);
    rig.dsp->inHighQuality.value = 0.0f;
    size_t blocks = 0;
    // The limit of 5000 blocks ends the loop if the LED never gets to exactly 0, so the test fails
    // on the count and does not hang.
    while (rig.dsp->outHighQualityLed.value > 0.0f && blocks < 5000) {
        rig.Block(Rig<qc4::Rectifier<2>>::Constant(1.0f));
        ++blocks;
    }
    // 1437 blocks of 22 samples are 31614 samples, about 0.72 s at 44.1 kHz. The exact count ties
    // down both the fade rate and the point where the LED is set to 0, so a change to either shows
    // here.
    EXPECT_EQ(blocks, 1437u);
}

// ================================================================================================
// Wavewrapper
// ================================================================================================

struct WrapperRig : Rig<qc4::Wavewrapper<2>> {
    // The same preparation as for the wavefolder: with coupling on, the constant drives would fade
    // away. The mode is set before the first block, so no fade between modes disturbs the results.
    explicit WrapperRig(int mode) {
        dsp->inMode.value = float(mode);
        dsp->inHighQuality.value = 0.0f;
        dsp->inACCoupling.value = 0.0f;
        dsp->inAudio[0].ReadFrom(&feed[0]);
    }
    // 100 blocks are 2200 samples, about 50 ms, so that the tone filter has come to rest on the
    // wrapped value.
    float Settle(float x) {
        Blocks(100, Constant(x));
        return Samples(dsp->outAudio[0])[n - 1];
    }
};

TEST(Wavewrapper, ConstantDrivesSettleWhereTheWrapLeavesThem) {
    struct Case {
        int mode;
        float drive, expected;
    };
    // Mode 0 moves in steps of 5 and mode 1 in steps of 10: 12 gives 2 after two steps of 5, and
    // -6 becomes -1 or 4. The rows with 40 and 70 expect 9, outside the window of -5 to 5, so very
    // large drives are not brought all the way back.
    const Case cases[] = {
        {0, 7.0f, 2.0f}, {0, 12.0f, 2.0f}, {0, -6.0f, -1.0f}, {0, 40.0f, 9.0f},
        {1, 7.0f, -3.0f}, {1, 16.0f, -4.0f}, {1, -6.0f, 4.0f}, {1, 70.0f, 9.0f},
        {0, 5.0f, 5.0f}, {1, -5.0f, -5.0f},
    };
    for (const Case& c : cases) {
        WrapperRig rig(c.mode);
        EXPECT_NEAR(rig.Settle(c.drive), c.expected, 2e-3f) << "mode " << c.mode << " drive " << c.drive;
        // The comparison is strict: a drive of exactly 5 or -5 is passed as it is and leaves the
        // effect LED dark.
        const bool wrapped = std::fabs(c.drive) > 5.0f;
        EXPECT_EQ(rig.dsp->outEffectLed[0].value, wrapped ? 10.0f : 0.0f) << c.drive;
        EXPECT_EQ(rig.dsp->outModeLed[c.mode].value, 10.0f);
        EXPECT_EQ(rig.dsp->outModeLed[1 - c.mode].value, 0.0f);
    }
}

TEST(Wavewrapper, ModeChangeKeepsTheOldStepForOneFadedBlock) {
    WrapperRig rig(0);
    rig.Settle(7.0f);
    rig.dsp->inMode.value = 1.0f;
    rig.Block(Rig<qc4::Wavewrapper<2>>::Constant(7.0f));
    // WrapStep() is the amount added to the drive, hence negative for a drive of 7. The first
    // block after the change still uses the old step of -5.
    EXPECT_EQ(rig.dsp->WrapStep(), -5.0f);
    // The old output 7 - 5 = 2 fades by 1/n per sample, so the last one is about 2/22 = 0.09. The
    // small extra margin covers the tone filter.
    EXPECT_LT(std::fabs(Samples(rig.dsp->outAudio[0])[rig.n - 1]), 2.0f / float(rig.n) + 1e-3f);
    rig.Block(Rig<qc4::Wavewrapper<2>>::Constant(7.0f));
    EXPECT_EQ(rig.dsp->WrapStep(), -10.0f);
}

TEST(Wavewrapper, OutputGainDoublesInBothQualities) {
    for (float hq : {0.0f, 10.0f}) {
        float y[2];
        for (int k = 0; k < 2; ++k) {
            // A fresh rig for each gain, so that the second measurement does not start from the
            // filter states of the first. A drive of 3 is not wrapped, which leaves the gain as
            // the only difference.
            WrapperRig rig(1);
            rig.dsp->inHighQuality.value = hq;
            rig.dsp->inOutputGain.value = k ? 10.0f : 5.0f;
            y[k] = rig.Settle(3.0f);
        }
        EXPECT_NEAR(y[1], 2.0f * y[0], 1e-4f) << hq;
    }
}

TEST(Wavewrapper, ChannelsKeepTheirOwnToneStates) {
    // Two wrappers get the same signal on channel 1, but only this one has its second input
    // connected, to silence. If the channels shared a filter state, the zeros would pull channel 1
    // away from the lone wrapper.
    WrapperRig rig(1);
    rig.dsp->inTone.value = 2.0f;   // a low cutoff, so the state matters
    rig.dsp->inAudio[1].ReadFrom(&rig.feed[1]);
    WrapperRig alone(1);
    alone.dsp->inTone.value = 2.0f;
    auto both = [](uint64_t i, size_t c) { return c ? 0.0f : 3.0f * float(std::sin(double(i) * 0.05)); };
    for (int b = 0; b < 50; ++b) {
        rig.Block(both);
        alone.Block(both);
        for (size_t i = 0; i < rig.n; ++i)
            ASSERT_EQ(Samples(rig.dsp->outAudio[0])[i], Samples(alone.dsp->outAudio[0])[i]) << b;
    }
}

// ================================================================================================
// Oversampled shapers: aliasing of a hard-driven 5 kHz sine at 44.1 kHz
// ================================================================================================

// 60 dB is out of reach of these filters, whose 28 taps are fixed. Relative to its gain at DC,
// the decimation filter's largest response from the base-rate Nyquist up is -31.6 dB (at 0.193 of
// the oversampled rate: 34.0 kHz for 44.1 kHz), the interpolation filter's -32.9 dB (at the
// base-rate Nyquist); both are 3 dB down at about 0.08 of the oversampled rate (14 kHz for
// 44.1 kHz). So a harmonic above the base band can come back just 31.6 dB below its own level. How far the aliases end up below
// the fundamental then depends on how fast each shape's harmonics fall: fast for the rectifier's
// and the saturator's kinks, slowly for the folds, and slowest for the wrapper's jumps. Each
// bound is the measured figure with about 3 dB to spare; each shaper must also beat its own
// non-oversampled form by at least 12 dB.
struct AliasCase {
    const char* name;
    std::function<std::vector<float>(bool hq, const std::function<float(uint64_t, size_t)>& in)> render;
    double bound;   // worst alias, dB below the fundamental
};

// Runs a prepared DSP over one continuous signal and returns its output without the first 2000 /
// 22 = 90 blocks, so the start-up of filters and ramps is not measured. The rest is 2096 blocks or
// 46112 samples, a little over a second at 44.1 kHz. The caller must already have connected the
// DSP to feed.
template <class D>
std::vector<float> Render(D& dsp, qc4::OutputBuffer* feed, const qc4::OutputBuffer& out,
                          const std::function<float(uint64_t, size_t)>& in) {
    const size_t n = 22, warm = 2000, blocks = 2000 + 4096 / 22;
    std::vector<float> y;
    for (size_t b = 0; b < blocks; ++b) {
        float* x = feed->BeginWrite(n);
        // The index runs on across blocks, so the sine has no phase jump at block borders. Such
        // jumps would spread energy over the spectrum and be measured as aliases.
        for (size_t i = 0; i < n; ++i) x[i] = in(b * n + i, 0);
        dsp.Process(n);
        if (b >= warm / n)
            for (size_t i = 0; i < n; ++i) y.push_back(Samples(out)[i]);
    }
    return y;
}

std::vector<AliasCase> AliasCases() {
    return {
        {"wavefolder",
         [](bool hq, const std::function<float(uint64_t, size_t)>& in) {
             // Each render builds its own buffer and DSP, so the two quality settings start from
             // the same state. The buffer is declared first here as in Rig, since the DSP holds a
             // pointer to it until it is destroyed.
             qc4::OutputBuffer feed;
             qc4::Wavefolder<2> d(44100.0f);
             d.inTopology.value = 2.0f;
             d.inFold.value = 1.5f;   // x 3: the 5 V crest folds at 15 V
             d.inHighQuality.value = hq ? 10.0f : 0.0f;
             d.inACCoupling.value = 0.0f;
             d.inAudio[0].ReadFrom(&feed);
             return Render(d, &feed, d.outAudio[0], in);
         },
         -35.0},   // measured -38.0
        {"rectifier",
         [](bool hq, const std::function<float(uint64_t, size_t)>& in) {
             qc4::OutputBuffer feed;
             qc4::Rectifier<2> d(44100.0f);
             d.inHighQuality.value = hq ? 10.0f : 0.0f;
             d.inAudio[0].ReadFrom(&feed);
             return Render(d, &feed, d.outHalfWavePos[0], in);
         },
         -56.0},   // measured -59.2
        {"wavewrapper",
         [](bool hq, const std::function<float(uint64_t, size_t)>& in) {
             qc4::OutputBuffer feed;
             qc4::Wavewrapper<2> d(44100.0f);
             d.inMode.value = 1.0f;
             d.inWrap.value = 3.0f;
             d.inHighQuality.value = hq ? 10.0f : 0.0f;
             d.inACCoupling.value = 0.0f;
             d.inAudio[0].ReadFrom(&feed);
             return Render(d, &feed, d.outAudio[0], in);
         },
         -20.0},   // measured -22.8
        {"saturator",
         [](bool hq, const std::function<float(uint64_t, size_t)>& in) {
             qc4::OutputBuffer feed;
             qc4::Saturator<2, QuorvelanderModules::SaturatorCurves> d(44100.0f);
             d.inShape.value = 0.0f;
             // The gain knob is a power of two: 2^4 = 16, so the 5 V sine reaches the curve at 80
             // V, far into its flat ends.
             d.inSaturationGain.value = 4.0f;   // x 16
             d.inHighQuality.value = hq ? 10.0f : 0.0f;
             d.inACCoupling.value = 0.0f;
             d.idleGate.enabled = false;
             d.inAudio[0].ReadFrom(&feed);
             return Render(d, &feed, d.outAudio[0], in);
         },
         -50.0},   // measured -53.6
    };
}

TEST(OversampledShapers, HardDrivenFiveKilohertzKeepsItsAliasesDown) {
    // 5 kHz does not divide 44.1 kHz, so folded harmonics fall between the true ones and can be
    // told apart: the fifth harmonic at 25 kHz comes back at 44.1 - 25 = 19.1 kHz, away from 15
    // and 20 kHz.
    auto sine = [](uint64_t i, size_t) { return 5.0f * float(std::sin(2.0 * kPi * 5000.0 * double(i) / 44100.0)); };
    for (const AliasCase& c : AliasCases()) {
        const double hq = testsupport::WorstAliasDecibels(c.render(true, sine), 5000.0, 44100.0, 20.0, 22050.0);
        const double plain = testsupport::WorstAliasDecibels(c.render(false, sine), 5000.0, 44100.0, 20.0, 22050.0);
        std::printf("%s: worst alias %.1f dB in high quality, %.1f dB without\n", c.name, hq, plain);
        EXPECT_LT(hq, c.bound) << c.name;
        // The second limit compares a shaper with itself: 12 dB is about a factor of 4 in
        // amplitude. It would catch a high-quality switch that has no effect even if the absolute
        // bound happened to hold.
        EXPECT_LT(hq, plain - 12.0) << c.name;
    }
}

// ================================================================================================
// Saturator modules
// ================================================================================================

TEST(SaturatorCurves, ShapesMapTheirTables) {
    struct Case {
        int shape;
        float x, expected;
        bool clips;
    };
    // Shape 0 is symmetric and reports clipping beyond 5, not at 5. Shape 1 is straight up to 10
    // and reports beyond that. Shape 2 mixes them: its positive side gives shape 0's values but
    // already reports at exactly 5, and its negative side is straight down to -10 and reports only
    // below that.
    const Case cases[] = {
        {0, 1.0f, 0.99621f, false},   {0, 5.0f, 4.62275f, false},   {0, 10.0f, 7.60192f, true},
        {0, 20.0f, 9.52471f, true},   {0, -10.0f, -7.60192f, true}, {0, 5.01f, 4.63065f, true},   {0, 4.99f, 4.61485f, false},
        {2, 5.0f, 4.62275f, true},    {2, -5.0f, -5.0f, false},     {2, -10.0f, -10.0f, false},
        {2, -15.0f, -10.0f, true},    {2, 4.0f, 3.79813f, false},
        {1, 12.0f, 10.0f, true},      {1, 10.0f, 10.0f, false},     {1, -12.0f, -10.0f, true},
    };
    QuorvelanderModules::SaturatorCurves curves;
    for (const Case& c : cases) {
        // ApplyCurve() writes its results over its input, so it gets a copy and the table row
        // keeps the original for the messages.
        float x = c.x;
        const bool clipped = curves.ApplyCurve(&x, 1, c.shape);
        EXPECT_NEAR(x, c.expected, 5e-5f) << "shape " << c.shape << " x " << c.x;
        EXPECT_EQ(clipped, c.clips) << "shape " << c.shape << " x " << c.x;
    }
    // An input this large would overflow an integer table index, and C++ leaves such a conversion
    // undefined. The result therefore has to be limited before any lookup, and a finite value
    // within 10 V is the visible sign of that.
    float huge[] = {1e30f, -1e30f, FLT_MAX};
    curves.ApplyCurve(huge, 3, 0);
    for (float y : huge) EXPECT_TRUE(std::isfinite(y) && std::fabs(y) <= 10.0f) << y;
}

// An own name for the catalogue fixture, so these tests form a suite of their own. Create() makes
// a module from its type name as a patch would.
struct SaturatorModules : testsupport::CataloguePatch {};

TEST_F(SaturatorModules, TypesDeclareTheirOwnInputGains) {
    struct Case {
        const char* type;
        uint32_t version;
        std::vector<const char*> has, lacks;
    };
    // The two types differ in their input gain: one knob per channel in the first, a single shared
    // one in the second. Patches address inputs by name, so neither type may offer the other's
    // names.
    const Case cases[] = {
        {"Saturator2Ch", 2, {"inInputGain1", "inInputGain2"}, {"inMainInputGain"}},
        {"Saturator2ChV3", 3, {"inMainInputGain"}, {"inInputGain1", "inInputGain2"}},
    };
    for (const Case& c : cases) {
        Module* m = Create(c.type);
        // An assertion and not an expectation, because the lines after it use the pointer.
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetTypeVersion(), c.version);
        for (const char* n : c.has) EXPECT_TRUE(m->HasCVInput(n)) << c.type << " " << n;
        for (const char* n : c.lacks) EXPECT_FALSE(m->HasCVInput(n)) << c.type << " " << n;
        for (const char* n : {"inShape", "inSaturationGain", "inOutputGain", "inBias", "inMix", "inHighQuality",
                              "inACCoupling"})
            EXPECT_TRUE(m->HasCVInput(n)) << c.type << " " << n;
        EXPECT_FALSE(m->HasCVInput("inOnOff"));
        EXPECT_FALSE(m->HasCVInput("inTone"));
        EXPECT_EQ(m->GetInputValue("inMix"), 10.0f);
    }
}

TEST_F(SaturatorModules, VersionOneRecordsGainAcCouplingOff) {
    Module* m = Create("Saturator2ChV3");
    ASSERT_NE(m, nullptr);
    Module::UserValues old;
    old.typeVersion = 1;
    // The record deliberately has no coupling entry. Conversion has to supply one at 0, so an old
    // patch does not pick up a DC blocker it was saved without.
    old.cvInputs["inShape"] = {1.0f};
    const Module::UserValues converted = m->ConvertUserValues(old);
    // One call brings a version 1 record to version 2, although the module's own type version is
    // 3. The other inputs are carried over unchanged.
    EXPECT_EQ(converted.typeVersion, 2u);
    EXPECT_EQ(converted.cvInputs.at("inACCoupling"), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(converted.cvInputs.at("inShape"), std::vector<float>{1.0f});

    old.cvInputs["inACCoupling"] = {10.0f};
    // An entry already in the record wins over the filled-in zero.
    EXPECT_EQ(m->ConvertUserValues(old).cvInputs.at("inACCoupling"), std::vector<float>{10.0f});
    Module::UserValues current;
    current.typeVersion = 3;
    // A record at the current version must come back equal in every part, so converting it again
    // does no harm.
    EXPECT_EQ(m->ConvertUserValues(current), current);
}

// ================================================================================================
// Crusher
// ================================================================================================

struct CrusherRig : Rig<qc4::Crusher<2>> {
    // With coupling on, the constant inputs would decay and the quantizer would see something
    // other than the value in the table.
    CrusherRig() {
        dsp->inACCoupling.value = 0.0f;
        dsp->inAudio[0].ReadFrom(&feed[0]);
    }
};

TEST(Crusher, BitDepthsQuantizeAroundTheBias) {
    struct Case {
        float bitcrush, bias, input, expected;
    };
    // At 1 bit there are two levels, -5 and 5. The bias moves the decision point and is added
    // back: 0.5 - 1 is negative, so -5 + 1 = -4, while 1.5 gives 5 + 1 = 6. Inputs a hair below 0
    // still go up: -0.0012 does, -0.01 does not. At full depth the signal passes as it is, even
    // 7.5, which is outside the levels.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 5.0f},        {0.0f, 0.0f, 0.0012f, 5.0f},  {0.0f, 0.0f, -0.0012f, 5.0f},
        {0.0f, 0.0f, -0.01f, -5.0f},     {0.0f, 1.0f, 0.5f, -4.0f},     {0.0f, 1.0f, 1.5f, 6.0f},
        {9.375f, 0.0f, 1.2345f, 1.2345f}, {10.0f, 0.0f, 7.5f, 7.5f},
        {0.625f, 0.0f, 1.0f, 1.6666667f},   // 2 bits: four levels -5, -1.67, 1.67, 5
    };
    for (const Case& c : cases) {
        CrusherRig rig;
        rig.dsp->inBitcrush.value = c.bitcrush;
        rig.dsp->inCrushBias.value = c.bias;
        rig.Blocks(2, Rig<qc4::Crusher<2>>::Constant(c.input));
        EXPECT_NEAR(Samples(rig.dsp->outAudio[0])[rig.n - 1], c.expected, 1e-5f)
            << "bitcrush " << c.bitcrush << " input " << c.input;
        EXPECT_EQ(Samples(rig.dsp->outAudio[1])[rig.n - 1], Samples(rig.dsp->outAudio[0])[rig.n - 1]);
    }
    // Each bit takes 0.625 of the knob, counted from 1: 9.375 / 0.625 + 1 = 16, while 9.3 is still
    // short of that step and gives 15. Values below 0 are held at 1 bit.
    EXPECT_EQ(qc4::crusher::BitCount(9.375f), 16);
    EXPECT_EQ(qc4::crusher::BitCount(9.3f), 15);
    EXPECT_EQ(qc4::crusher::BitCount(-1.0f), 1);
}

TEST(Crusher, DryMixIgnoresTheOutputGainAndClipLedsLight) {
    CrusherRig rig;
    rig.dsp->inMix.value = 0.0f;
    rig.dsp->inOutputGain.value = 0.0f;
    rig.dsp->inInputGain.value = 10.0f;
    rig.Blocks(3, Rig<qc4::Crusher<2>>::Constant(1.5f));
    // The input gain of 10 doubles 1.5 to 3, so the dry path lies after the input gain. It lies
    // outside the output gain, since a gain of 0 does not silence it.
    EXPECT_FLOAT_EQ(Samples(rig.dsp->outAudio[0])[rig.n - 1], 3.0f);

    CrusherRig clip;
    clip.dsp->inBitcrush.value = 5.0f;
    clip.Block(Rig<qc4::Crusher<2>>::Constant(6.0f));
    EXPECT_EQ(clip.dsp->outInputClipLed[0].value, 10.0f);
    EXPECT_EQ(clip.dsp->outUnifiedInputClipLed.value, 10.0f);
    // The second input is unconnected and its output only carries channel 1, so its own LED stays
    // dark while the unified one reports clipping on either channel.
    EXPECT_EQ(clip.dsp->outInputClipLed[1].value, 0.0f);
}

TEST(Crusher, HoldTakesANewSampleEveryRateStepBelowFullRate) {
    struct Case {
        float rate, hertz;   // sample rate, downsampling rate
        bool holds;
    };
    // From 44000 Hz up the knob reads "Full" and nothing is held, at any sample rate.
    const Case cases[] = {{96000.0f, 44100.0f, false}, {96000.0f, 43000.0f, true}, {96000.0f, 9000.0f, true},
                          {44100.0f, 44100.0f, false}, {48000.0f, 50.0f, true}};
    for (const Case& c : cases) {
        Rig<qc4::Crusher<2>> rig(c.rate, 48);
        rig.dsp->inACCoupling.value = 0.0f;
        // The knob counts octaves from 261.62558 Hz, so the test takes the logarithm to reach a
        // given rate: 9000 / 261.62558 is about 34.4, which is 5.1 octaves. The catalogue's
        // starting value of 7.397131 is 44100 Hz on the same scale.
        rig.dsp->inDownsamplingRate.value = std::log2(c.hertz / 261.62558f);
        rig.dsp->inAudio[0].ReadFrom(&rig.feed[0]);
        const size_t blocks = 20;
        std::vector<float> y;
        for (size_t b = 0; b < blocks; ++b) {
            // A rising ramp makes each input sample different from the one before, so two equal
            // neighbours at the output can only mean a held value.
            rig.Block([](uint64_t i, size_t) { return float(i) * 0.001f; });
            y.insert(y.end(), Samples(rig.dsp->outAudio[0]), Samples(rig.dsp->outAudio[0]) + 48);
        }
        // Starts at 1 for the first sample, which has no neighbour to differ from.
        size_t takes = 1;
        for (size_t i = 1; i < y.size(); ++i) takes += y[i] != y[i - 1];
        // 960 samples are rendered. At 96 kHz a rate of 9000 Hz takes 960 x 9000 / 96000 = 90 of
        // them, and at 48 kHz a rate of 50 Hz takes just one. The tolerance of 2 allows for where
        // the first step falls.
        const double expected = c.holds ? double(y.size()) * c.hertz / c.rate : double(y.size());
        EXPECT_NEAR(double(takes), expected, 2.0) << c.rate << " / " << c.hertz;
    }
}

// ================================================================================================
// Stereo utility
// ================================================================================================

struct StereoRig : Rig<qc4::StereoUtil> {
    // Both inputs are connected. Tests for a single input have to detach the other one with
    // ReadDefault().
    StereoRig() {
        dsp->inAudio[0].ReadFrom(&feed[0]);
        dsp->inAudio[1].ReadFrom(&feed[1]);
    }
    // The two lanes differ in frequency, level and offset, so a swapped or mixed pair cannot pass
    // for the right one. Being a pure function of the index, it also serves as the reference for
    // the expected output.
    static float In(uint64_t i, size_t c) {
        return c ? 2.0f * float(std::sin(double(i) * 0.031)) : 3.0f * float(std::cos(double(i) * 0.017)) + 0.5f;
    }
};

TEST(StereoUtil, WidthBalanceAndSwapShapeThePair) {
    struct Case {
        const char* name;
        float width, balance, swap;
        std::function<float(float, float)> left, right;
    };
    // A width of 2.5 leaves the pair as it is and 0 turns both lanes into their mean. Positive
    // balance lowers only the left lane, by 1 - balance / 5, so 2.5 halves it and 5 silences it.
    const Case cases[] = {
        {"defaults", 2.5f, 0.0f, 0.0f, [](float l, float) { return l; }, [](float, float r) { return r; }},
        {"width 0", 0.0f, 0.0f, 0.0f, [](float l, float r) { return 0.5f * (l + r); },
         [](float l, float r) { return 0.5f * (l + r); }},
        {"balance 5", 2.5f, 5.0f, 0.0f, [](float, float) { return 0.0f; }, [](float, float r) { return r; }},
        {"balance 2.5", 2.5f, 2.5f, 0.0f, [](float l, float) { return 0.5f * l; }, [](float, float r) { return r; }},
        {"swap", 2.5f, 0.0f, 10.0f, [](float, float r) { return r; }, [](float l, float) { return l; }},
    };
    for (const Case& c : cases) {
        StereoRig rig;
        rig.dsp->inStereoWidth.value = c.width;
        rig.dsp->inBalance.value = c.balance;
        rig.dsp->inSwap.value = c.swap;
        for (int b = 0; b < 10; ++b) {
            rig.Block(StereoRig::In);
            for (size_t i = 0; i < rig.n; ++i) {
                // Block() has already moved the index on, so the block now in the outputs began n
                // samples back. The check starts with the first block: knobs set before it must
                // apply without a ramp.
                const uint64_t s = rig.sample - rig.n + i;
                const float l = StereoRig::In(s, 0), r = StereoRig::In(s, 1);
                ASSERT_NEAR(Samples(rig.dsp->outAudio[0])[i], c.left(l, r), 1e-5f) << c.name << " block " << b;
                ASSERT_NEAR(Samples(rig.dsp->outAudio[1])[i], c.right(l, r), 1e-5f) << c.name << " block " << b;
            }
        }
        EXPECT_EQ(rig.dsp->outSwapLed.value, c.swap > 0.0f ? 10.0f : 0.0f) << c.name;
    }
}

TEST(StereoUtil, OneConnectedInputFeedsBothLanes) {
    for (size_t connected : {0u, 1u}) {
        StereoRig rig;
        // The remaining input has to feed both lanes whichever one it is, unlike in the
        // wavefolder, where only the first is copied.
        rig.dsp->inAudio[1 - connected].ReadDefault();
        rig.Blocks(3, StereoRig::In);
        for (size_t i = 0; i < rig.n; ++i) {
            const float x = StereoRig::In(rig.sample - rig.n + i, connected);
            EXPECT_NEAR(Samples(rig.dsp->outAudio[0])[i], x, 1e-5f);
            EXPECT_NEAR(Samples(rig.dsp->outAudio[1])[i], x, 1e-5f);
        }
    }
}

TEST(StereoUtil, BassMonoCancelsOppositeBassAndLaddersShowTheLevel) {
    StereoRig rig;
    // The crossover knob counts octaves from 261.62558 Hz like the crusher's rate: log2(500 /
    // 261.62558) is 0.934.
    rig.dsp->inBassMono.value = 0.9344245f;   // 500 Hz
    auto opposite = [](uint64_t i, size_t c) {
        const float s = 4.0f * float(std::sin(2.0 * kPi * 40.0 * double(i) / 44100.0));
        return c ? -s : s;
    };
    // 4000 blocks are about 2 s, enough for the crossover filters to settle. The peak is then
    // taken over 100 blocks, about two periods of the 40 Hz sine. Opposite lanes sum to 0, so the
    // 4 V bass should all but vanish.
    rig.Blocks(4000, opposite);
    double peak = 0.0;
    for (int b = 0; b < 100; ++b) {
        rig.Block(opposite);
        for (size_t i = 0; i < rig.n; ++i) peak = std::max(peak, double(std::fabs(Samples(rig.dsp->outAudio[0])[i])));
    }
    EXPECT_LT(peak, 0.02);

    // A steady 2.5 V RMS lights LEDs 1 to 4; the meter takes at most 75 V.
    StereoRig level;
    // A constant's RMS is its own value, and 2.6 lies just above the 2.5 V step. The 8000 blocks,
    // about 4 s, let the averaging reach it.
    level.Blocks(8000, Rig<qc4::StereoUtil>::Constant(2.6f));
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(level.dsp->outLevelLeftLed[k].value, k < 4 ? 10.0f : 0.0f) << k;
    StereoRig loud;
    // The trim is a power of two: 2^3.321928 = 10, so 20 V become 200 V, well past the 75 V the
    // meter accepts.
    loud.dsp->inOutputTrim.value = 3.321928f;
    loud.Blocks(8000, Rig<qc4::StereoUtil>::Constant(20.0f));
    EXPECT_NEAR(loud.dsp->Meter(0).Level(), 75.0f, 0.1f);
}

// ================================================================================================
// RMS meter
// ================================================================================================

struct RmsRig : Rig<qc4::FullFeaturedRMS<10>> {
    RmsRig() { dsp->inSignal[0].ReadFrom(&feed[0]); }
};

TEST(RmsMeter, LedsFollowTheLevelBeforeTheGain) {
    struct Case {
        float level, gain;
        size_t lit;
    };
    // 2.6 and 2.49 lie on either side of the eighth LED's step. The row with gain 3 multiplies the
    // reading by 2^3 = 8 but must light the same LEDs as the row without gain.
    const Case cases[] = {{2.6f, 0.0f, 8}, {2.6f, 3.0f, 8}, {2.49f, 0.0f, 7}, {11.0f, 0.0f, 10}, {0.0f, 0.0f, 0}};
    for (const Case& c : cases) {
        RmsRig rig;
        rig.dsp->inGain.value = c.gain;
        // A square of that level has that RMS at every sample.
        rig.Blocks(6000, [&](uint64_t i, size_t) { return i % 2 ? c.level : -c.level; });
        for (size_t k = 0; k < 10; ++k)
            EXPECT_EQ(rig.dsp->outDecibelsLed[k].value, k < c.lit ? 10.0f : 0.0f) << c.level << " LED " << k + 1;
        // The tolerance is 0.2 percent of the reading plus a fixed 0.00002, without which the row
        // at level 0 would demand an exact match.
        EXPECT_NEAR(rig.dsp->rms.value.value, c.level * std::exp2(c.gain), 2e-3f * (0.01f + c.level * std::exp2(c.gain)));
    }
}

TEST(RmsMeter, BothInputsOfOneSignalReadAsOne) {
    RmsRig one, two;
    // The sine ignores the channel number, so both feeds carry the same signal. Two inputs that
    // were added up would read twice the level; the meter has to read the same as with one.
    two.dsp->inSignal[1].ReadFrom(&two.feed[1]);
    auto sine = [](uint64_t i, size_t) { return 3.0f * float(std::sin(double(i) * 0.07)); };
    one.Blocks(2000, sine);
    two.Blocks(2000, sine);
    EXPECT_FLOAT_EQ(two.dsp->rms.value.value, one.dsp->rms.value.value);
    EXPECT_NEAR(one.dsp->rms.value.value, 3.0f / std::sqrt(2.0f), 0.02f);
    // Beyond 50 V the level holds at 50 before the gain.
    RmsRig loud;
    loud.Blocks(2000, Rig<qc4::FullFeaturedRMS<10>>::Constant(80.0f));
    // Exact equality, because the level is held at the limit and does not merely approach it.
    EXPECT_EQ(loud.dsp->rms.value.value, 50.0f);
}

// ================================================================================================
// All types: registration and the sweep
// ================================================================================================

struct ShaperTypes : testsupport::CataloguePatch {};

TEST_F(ShaperTypes, EveryTypeIsBoundWithItsVersion) {
    using namespace QuorvelanderModules;
    using testsupport::IsModule;
    // The class names here are those of the modules, brought in by the using directive, and not
    // the DSP classes tested above. Both crusher types share one class, so only the version tells
    // them apart, while the two saturator types have a class each.
    const testsupport::ModuleTypeRow cases[] = {
        {"CVShaper", 1, IsModule<CVShaper>},
        {"Wavefolder2Ch", 1, IsModule<Wavefolder>},
        {"Rectifier2Ch", 1, IsModule<Rectifier>},
        {"Wavewrapper2Ch", 1, IsModule<Wavewrapper>},
        {"Saturator2Ch", 2, IsModule<SaturatorV2>},
        {"Saturator2ChV3", 3, IsModule<SaturatorV3>},
        {"Crusher2Ch", 1, IsModule<Crusher>},
        {"Crusher2ChV2", 2, IsModule<Crusher>},
        {"StereoUtil", 1, IsModule<StereoUtil>},
        {"RMS", 1, IsModule<FullFeaturedRMS>},
    };
    for (const testsupport::ModuleTypeRow& c : cases) {
        Module* m = Create(c.type);
        ASSERT_NE(m, nullptr) << c.type;
        // The class is checked as well as the name, since two types registered with each other's
        // factories would both still create a module.
        EXPECT_TRUE(c.isClass(m)) << c.type;
        EXPECT_EQ(m->GetTypeVersion(), c.version) << c.type;
    }
}

TEST_F(ShaperTypes, KnobsStartWhereTheTypesSay) {
    struct Case {
        const char* type;
        const char* input;
        float value;
    };
    // Several of these are logarithms. On the octave scale used above, the crusher starts at 44100
    // Hz and the bass mono crossover at 1 Hz, where it has next to no effect on audio. The
    // response time of -2.321928 is log2 of 0.2.
    const Case cases[] = {
        {"Wavefolder2Ch", "inFold", 0.5f},          {"Wavefolder2Ch", "inHighQuality", 10.0f},
        {"Wavefolder2Ch", "inACCoupling", 10.0f},   {"Wavewrapper2Ch", "inWrap", 1.0f},
        {"Wavewrapper2Ch", "inTone", 6.2563524f},   {"Rectifier2Ch", "inACCoupling", 0.0f},
        {"Rectifier2Ch", "inOutputGain", 5.0f},     {"Crusher2ChV2", "inDownsamplingRate", 7.397131f},
        {"Crusher2ChV2", "inBitcrush", 10.0f},      {"StereoUtil", "inBassMono", -8.03136f},
        {"StereoUtil", "inStereoWidth", 2.5f},      {"RMS", "inResponseTime", -2.321928f},
        {"CVShaper", "inInputGain", 5.0f},
    };
    for (const Case& c : cases) {
        Module* m = Create(c.type);
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(m->GetInputValue(c.input), c.value) << c.type << " " << c.input;
    }
}

TEST(ShaperSweeps, SweptKnobsAndFullScaleInputsStayFiniteAndBounded) {
    struct Case {
        const char* type;
        // The first number is the largest output allowed, and the comments in the table derive it
        // from the knob ranges. A change to a module's gain or bias range means working out its
        // row again.
        testsupport::SweepBounds bounds;
    };
    const Case cases[] = {
        // The window's edge times the largest output gain (20 knob + 10 modulation: x 6), or the
        // passed input of curves 6 and 7 (10 V).
        {"CVShaper", {60.0f, 100.0f, 10.0f}},
        // A topology modulated off the list passes the drive unshaped: (10 V x 6 + bias 20) x
        // fold 40 x output gain 6 = 19200, plus the decimator's overshoot.
        {"Wavefolder2Ch", {40000.0f, 100.0f, 10.0f}},
        // The soft clipper's 10 V times x 6, plus the decimator's and DC blocker's overshoot.
        {"Wavewrapper2Ch", {100.0f, 100.0f, 10.0f}},
        // |input + bias| up to 10 + 20, times the gain's x 3 at most, plus overshoot.
        {"Rectifier2Ch", {120.0f, 100.0f, 10.0f}},
        // Curves end at 10 V; output gain x 6 and bias 20 after the curve, plus the dry part.
        {"Saturator2Ch", {300.0f, 100.0f, 10.0f}},
        {"Saturator2ChV3", {300.0f, 100.0f, 10.0f}},
        // Dry input (10 V x 6) plus the quantized part (5 V + bias 15) x 6.
        {"Crusher2Ch", {200.0f, 100.0f, 10.0f}},
        {"Crusher2ChV2", {200.0f, 100.0f, 10.0f}},
        // (mid 40 + width 8 x side 20) / 2 = 100 V, times the trim, whose log is not limited:
        // 2^(3.32 + 10) with full modulation.
        {"StereoUtil", {1.1e6f, 100.0f, 10.0f}},
        // 50 V RMS at most, times the gain's limit of 100.
        {"RMS", {100.0f, 5000.0f, 10.0f}},
    };
    for (const testsupport::SweepRate& r : testsupport::SweepRates())
        for (const Case& c : cases) {
            // Each type runs at each rate and block size that SweepRates() lists. A failure comes
            // back as text, so an empty string is a pass and otherwise the message says what went
            // wrong.
            const testsupport::SweepResult res = testsupport::SweepModule(c.type, r.rate, r.block, 10.0f, c.bounds);
            EXPECT_EQ(res.failure, "") << c.type;
        }
}

}  // namespace
