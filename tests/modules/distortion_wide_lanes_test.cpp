// The output distortion's eight-lane forms (the fused drive, curve and mix pass, the oversampler's
// block forms) against the four-lane forms they stand in for, bit for bit: on values at every knee
// and clipping edge of the three curves, NaN, infinities, signed zeros and denormal numbers, in
// every lane and in the four-lane rest; then a whole saturator through a script of odd block
// lengths, standing and moving knobs, shapes, mixes and switches, outputs, LEDs and state alike.
// On a processor without AVX the eight-lane forms never run, and these tests say so and skip.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "quillcore4/effects/qc4_distortion_curves.h"
#include "quillcore4/blocks/qc4_float8.h"
#include "quillcore4/blocks/qc4_saturator.h"
#include "quillcore4/blocks/qc4_shaper_oversampling.h"
#include "support/lcg_noise.h"

namespace {

#if QC4_HAVE_WIDE_LANES

using Curves = qc4::DistortionSaturationCurves;
using Lcg = testsupport::LcgNoise;

// The same bits, or both not numbers. Where two NaNs meet in a sum or product, which one goes on
// is the compiler's choice of operand order in any of the forms, scalar ones included; every
// other value keeps its bits, and a NaN stays a NaN.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

#define SKIP_WITHOUT_WIDE_LANES()                                                                        \
    if (!qc4::WideLanesAvailable()) GTEST_SKIP() << "no AVX here: the eight-lane forms are never used"

// Inputs whose curve values (with no drive) sit on either side of each shape's clipping limits:
// the float where the curve first passes a limit, found by bisection, and its neighbours.
std::vector<float> ClipEdgeInputs() {
    struct Limit {
        float (*curve)(float);
        float limit;
        bool upper;
    } limits[] = {{Curves::Asymmetric, 2.5f, true},  {Curves::Asymmetric, -12.5f, false},
                  {Curves::SoftKnee, 25.0f, true},   {Curves::SoftKnee, -3.75f, false},
                  {Curves::HardKnee, 24.0f, true},   {Curves::HardKnee, -20.0f, false}};
    std::vector<float> v;
    for (const Limit& l : limits) {
        auto beyond = [&l](float x) { return l.upper ? l.curve(x) > l.limit : l.curve(x) < l.limit; };
        // The curves rise through their limits: bisect between a quiet input and one beyond.
        float quiet = 0.0f, far = l.upper ? 1e6f : -1e6f;
        if (!beyond(far)) continue;   // a limit the curve only tends to
        while (std::nextafter(quiet, far) != far) {
            const float mid = quiet + 0.5f * (far - quiet);
            if (mid == quiet || mid == far) break;
            (beyond(mid) ? far : quiet) = mid;
        }
        const float away = l.upper ? INFINITY : -INFINITY;
        float x = far;
        for (int i = 0; i < 3; ++i) x = std::nextafter(x, -away);
        for (int i = 0; i < 7; ++i, x = std::nextafter(x, away)) v.push_back(x);
    }
    return v;
}

// Curve inputs at and one float either side of every knee and clipping edge of the three curves
// (before the drive of the cases below, which keep them there), and the special values.
std::vector<float> EdgeValues() {
    const float inf = std::numeric_limits<float>::infinity();
    const float centres[] = {0.0f,     1.4901161e-08f * 25.0f, 1.5625f, 25.0f,  3.75f, 20.0f, 2.5f, 12.5f, 24.0f,
                             30.0f,    60.0f, 1e-40f, FLT_MIN, 1e-3f, 7.0f, 3e8f,  1e30f, FLT_MAX};
    std::vector<float> v = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(), inf,
                            -inf, -0.0f};
    for (float c : centres)
        for (float s : {1.0f, -1.0f}) {
            v.push_back(s * c);
            v.push_back(std::nextafter(s * c, inf));
            v.push_back(std::nextafter(s * c, -inf));
        }
    for (float x : ClipEdgeInputs()) v.push_back(x);
    Lcg noise{2024};
    for (int i = 0; i < 160; ++i) v.push_back(40.0f * noise.Next());
    return v;
}

// Standing knobs of the one pass: drive, input gain, bias, output gain, wet and dry levels.
struct Knobs {
    float drive, gain, bias, out, wet, dry;
    bool wetOnly;
};

QC4_WIDE bool ShapeWide(const Curves& curves, const float* in, float* out, size_t count, int shape, const Knobs& k) {
    using namespace qc4;
    const SaturatorDrive8 before{Splat8(k.drive), Splat8(k.gain), Splat8(k.bias)};
    if (k.wetOnly)
        return curves.ShapeBetween8(in, out, count, shape, before, SaturatorWetMix8{Splat8(k.bias), Splat8(k.out), Splat8(k.wet)});
    return curves.ShapeBetween8(in, out, count, shape, before,
                                SaturatorMix8{Splat8(k.bias), Splat8(k.out), Splat8(k.wet), Splat8(k.dry)});
}

bool ShapeNarrow(const Curves& curves, const float* in, float* out, size_t count, int shape, const Knobs& k) {
    using namespace qc4;
    const Float4 d = Splat4(k.drive), g = Splat4(k.gain), b = Splat4(k.bias), o = Splat4(k.out), w = Splat4(k.wet),
                 r = Splat4(k.dry);
    auto drive = [&](Float4 x) { return x * d * g - b; };
    if (k.wetOnly) return curves.ShapeBetween(in, out, count, shape, drive, [&](Float4 y, Float4) { return (y + b) * o * w; });
    return curves.ShapeBetween(in, out, count, shape, drive, [&](Float4 y, Float4 x) { return (y + b) * o * w + x * r; });
}

// Every edge value meets every lane (eight offsets), each group of eight on its own so that the
// clipping answer is compared group by group, not only for the whole run.
TEST(DistortionWideLanes, OnePassMatchesFourLanesAtEveryEdge) {
    SKIP_WITHOUT_WIDE_LANES();
    const Knobs cases[] = {
        {1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, true},      // the curve alone
        {1.0f, 1.0f, 0.0f, 1.0f, 0.5f, 0.5f, false},     // half mix
        {10.0f, 0.2f, 0.0f, 0.25f, 1.0f, 0.0f, false},   // the product's default drive
        {3.3f, 1.7f, 0.75f, 0.9f, 0.3f, 0.7f, false},    // bias moves the knees
        {1000.0f, 1.0f, -20.0f, 4.0f, 1.0f, 0.0f, true}, // huge drive, infinities from large inputs
        {0.031622775f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, true},  // zero gain: infinities become NaN
        {1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f, 1.0f, 0.0f, true},
        {1.0f, 1.0f, 0.0f, 3e38f, 1.0f, 1.0f, false},    // output overflowing
    };
    const Curves curves;
    const std::vector<float> edges = EdgeValues();
    for (int shape = 0; shape < 3; ++shape)
        for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c)
            for (size_t offset = 0; offset < 8; ++offset) {
                std::vector<float> in(edges.begin() + offset, edges.end());
                in.resize(in.size() - in.size() % 8);
                std::vector<float> wide(in.size()), narrow(in.size());
                for (size_t i = 0; i < in.size(); i += 8) {
                    const bool wideClipped = ShapeWide(curves, in.data() + i, wide.data() + i, 8, shape, cases[c]);
                    const bool narrowClipped = ShapeNarrow(curves, in.data() + i, narrow.data() + i, 8, shape, cases[c]);
                    ASSERT_EQ(wideClipped, narrowClipped) << "shape " << shape << ", case " << c << ", samples from " << in[i];
                }
                for (size_t i = 0; i < in.size(); ++i)
                    ASSERT_TRUE(SameBits(wide[i], narrow[i])) << "shape " << shape << ", case " << c << ": " << in[i]
                                                              << " gave " << wide[i] << " instead of " << narrow[i];
            }
    // Each value alone among zeros (which never clip with no bias), in each lane, so that the
    // clipping answer is its own.
    for (int shape = 0; shape < 3; ++shape)
        for (const Knobs& k : cases) {
            if (k.bias != 0.0f) continue;
            for (float x : edges)
                for (size_t lane = 0; lane < 8; ++lane) {
                    float in[8] = {}, wide[8], narrow[8];
                    in[lane] = x;
                    ASSERT_EQ(ShapeWide(curves, in, wide, 8, shape, k), ShapeNarrow(curves, in, narrow, 8, shape, k))
                        << "shape " << shape << ", drive " << k.drive << ": " << x << " in lane " << lane;
                    ASSERT_TRUE(SameBits(wide[lane], narrow[lane])) << "shape " << shape << ": " << x;
                }
        }
}

// The block forms, eight-lane against four-lane and against the per-sample forms, over block
// lengths that leave every rest of eight and of four, with the edge values running through.
TEST(DistortionWideLanes, OversamplerMatchesFourLanesAndSamples) {
    SKIP_WITHOUT_WIDE_LANES();
    qc4::Oversampler4x wide, narrow, sample;
    narrow.wideLanes = false;
    sample.wideLanes = false;
    const std::vector<float> edges = EdgeValues();
    Lcg noise{77};
    const size_t lengths[] = {24, 1, 8, 9, 7, 16, 17, 25, 31, 3, 256, 12, 20, 4, 33, 255};
    size_t edge = 0;
    for (int round = 0; round < 48; ++round) {
        const size_t n = lengths[round % 16];
        for (size_t c = 0; c < 2; ++c) {
            // Sound, a stretch of edge values (which leaves NaN in the histories for a while), a
            // silent block now and then.
            const bool edgy = round >= 16 && round < 20;
            std::vector<float> x(n);
            for (float& v : x) v = edgy ? edges[edge++ % edges.size()] : (round % 8 == 7 ? 0.0f : 8.0f * noise.Next());
            std::vector<float> upWide(4 * n), upNarrow(4 * n), upSample(4 * n);
            wide.UpsampleBlock(c, x.data(), n, upWide.data());
            narrow.UpsampleBlock(c, x.data(), n, upNarrow.data());
            for (size_t i = 0; i < n; ++i) sample.Upsample(c, x[i], upSample.data() + 4 * i);
            for (size_t i = 0; i < 4 * n; ++i) {
                ASSERT_TRUE(SameBits(upWide[i], upNarrow[i])) << "up, round " << round << " channel " << c << " at " << i;
                ASSERT_TRUE(SameBits(upWide[i], upSample[i])) << "up, round " << round << " channel " << c << " at " << i;
            }
            // Down from noise of its own, so that both filters meet what the other does not make.
            std::vector<float> u(4 * n);
            for (float& v : u) v = edgy ? edges[edge++ % edges.size()] : 20.0f * noise.Next();
            std::vector<float> downWide(n), downNarrow(n), downSample(n);
            wide.DownsampleBlock(c, u.data(), n, downWide.data());
            narrow.DownsampleBlock(c, u.data(), n, downNarrow.data());
            for (size_t i = 0; i < n; ++i) downSample[i] = sample.Downsample(c, u.data() + 4 * i);
            for (size_t i = 0; i < n; ++i) {
                ASSERT_TRUE(SameBits(downWide[i], downNarrow[i])) << "down, round " << round << " channel " << c << " at " << i;
                ASSERT_TRUE(SameBits(downWide[i], downSample[i])) << "down, round " << round << " channel " << c << " at " << i;
            }
            for (size_t i = 0; i < qc4::Oversampler4x::kUpHistory; ++i)
                ASSERT_TRUE(SameBits(wide.UpHistory(c)[i], narrow.UpHistory(c)[i])) << "round " << round;
            for (size_t i = 0; i < qc4::Oversampler4x::kDownHistory; ++i)
                ASSERT_TRUE(SameBits(wide.DownHistory(c)[i], narrow.DownHistory(c)[i])) << "round " << round;
        }
    }
}

// The whole output distortion with and without the eight-lane forms: outputs, clip and shape
// LEDs, the oversampler's histories and the DC blocker's memory after every block.
TEST(DistortionWideLanes, SaturatorMatchesFourLanes) {
    SKIP_WITHOUT_WIDE_LANES();
    using Sat = qc4::Saturator<2, Curves>;
    qc4::OutputBuffer feed[2];
    std::unique_ptr<Sat> wide(new Sat(48000.0f)), narrow(new Sat(48000.0f));
    narrow->UseWideLanes(false);
    for (Sat* d : {wide.get(), narrow.get()})
        for (size_t c = 0; c < 2; ++c) d->inAudio[c].ReadFrom(&feed[c]);
    const std::vector<float> edges = EdgeValues();
    Lcg noise{4321};
    uint64_t t = 0;
    size_t edge = 0;
    for (size_t b = 0; b < 300; ++b) {
        static const size_t sizes[] = {24, 24, 1, 7, 24, 256, 9, 13, 2, 24};
        const size_t n = sizes[b % 10];
        const bool silent = (b / 12) % 6 == 5;
        for (size_t c = 0; c < 2; ++c) {
            float* x = feed[c].BeginWrite(n);
            for (size_t i = 0; i < n; ++i)
                x[i] = silent ? 0.0f
                              : float((b % 40 < 20 ? 3.0 : 30.0) *
                                      std::sin(6.283185307179586 * double(t + i) * (c ? 330.0 : 220.0) / 48000.0)) +
                                    noise.Next();
            // Blocks of edge values now and then: NaN, infinities, signed zeros, denormals, knees;
            // only with AC coupling off, as the DC blocker would keep a NaN for good.
            if (b % 4 == 1 && b / 4 % 9 == 4)
                for (size_t i = 0; i < n; ++i) x[i] = edges[edge++ % edges.size()];
        }
        t += n;
        // Each setting stands for three blocks and moves in the fourth.
        const size_t setting = b / 4;
        const float w = float(std::sin(0.7 * double(setting)));
        for (Sat* d : {wide.get(), narrow.get()}) {
            d->inShape.value = float(setting / 5 % 3);
            d->inHighQuality.value = setting % 11 == 7 ? 0.0f : 10.0f;
            d->inACCoupling.value = setting % 9 == 4 ? 0.0f : 10.0f;
            d->inSaturationGain.value = 3.3f + 3.0f * w;
            d->inBias.value = setting % 4 == 1 ? 2.0f * w : 0.0f;
            d->inMix.value = setting % 3 == 0 ? 10.0f : (setting % 3 == 1 ? 5.0f + 4.0f * w : 0.0f);
            d->inTone.value = setting % 8 == 3 ? 1.5f * w : 0.0f;
            d->inOutputGain.value = setting % 7 == 3 ? 0.0f : 5.0f + w;
            d->inInputGain[1].value = setting == 40 ? std::nanf("") : 5.0f;
            d->inOnOff.value = setting % 13 == 9 ? 0.0f : 10.0f;
            d->Process(n);
        }
        for (size_t c = 0; c < 2; ++c) {
            for (size_t i = 0; i < n; ++i)
                ASSERT_TRUE(SameBits(wide->outAudio[c].Last()->samples[i], narrow->outAudio[c].Last()->samples[i]))
                    << "block " << b << " channel " << c << " sample " << i;
            ASSERT_TRUE(SameBits(wide->outEffectLed[c].value, narrow->outEffectLed[c].value)) << "block " << b;
            const qc4::Oversampler4x &ow = wide->GetOversampler(), &on = narrow->GetOversampler();
            for (size_t i = 0; i < qc4::Oversampler4x::kUpHistory; ++i)
                ASSERT_TRUE(SameBits(ow.UpHistory(c)[i], on.UpHistory(c)[i])) << "block " << b;
            for (size_t i = 0; i < qc4::Oversampler4x::kDownHistory; ++i)
                ASSERT_TRUE(SameBits(ow.DownHistory(c)[i], on.DownHistory(c)[i])) << "block " << b;
            ASSERT_TRUE(SameBits(wide->GetDCBlocker().x1[c], narrow->GetDCBlocker().x1[c]) &&
                        SameBits(wide->GetDCBlocker().y1[c], narrow->GetDCBlocker().y1[c]))
                << "block " << b;
        }
        for (size_t k = 0; k < 3; ++k)
            ASSERT_TRUE(SameBits(wide->outShapeLed[k].value, narrow->outShapeLed[k].value)) << "block " << b;
    }
}

#else

TEST(DistortionWideLanes, OnePassMatchesFourLanesAtEveryEdge) { GTEST_SKIP() << "no eight-lane forms on this processor family"; }

#endif

}  // namespace
