// The oversampling shapers' block loops are written for vector arithmetic; every sample must stay
// what the straightforward one-sample-at-a-time loops gave. Two kinds of check:
// - The block forms of the shaping steps against their per-sample forms, bit for bit, on a table
//   of values at every edge (thresholds, corners, signed zeros, NaN, infinities, huge drives,
//   exact multiples of the fold period and their neighbours), in every lane and in the tail.
// - Fingerprints of whole shapers. Each case drives one shaper through a
// fixed script (hard noise and sine on both inputs, knobs moving every block, block sizes from 1
// to 256, a silent stretch, the shaping function switched, high quality switched off and on) and
// fingerprints the bits of every output sample. The figures were recorded from the scalar loops
// (commit 160f0b3); they also change if the C library's maths does, in which case they are
// re-recorded from that commit, not from the new code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <functional>
#include <memory>
#include <vector>

#include "quillcore4/effects/qc4_distortion_curves.h"
#include "modules/shapers/saturator.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/shapers/qc4_rectifier.h"
#include "quillcore4/shapers/qc4_wavefolder.h"
#include "quillcore4/shapers/qc4_wavewrapper.h"
#include "support/lcg_noise.h"
#include "support/output_hash.h"

namespace {

using Lcg = testsupport::LcgNoise;

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Values at the edges of every shaping step, each also as its neighbours one float away.
std::vector<float> EdgeValues() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float centres[] = {0.0f,  5.0f,   8.0f,   10.0f,  15.0f, 20.0f,   24.95f, 34.0f,   45.5f,  60.0f,
                             65.0f, 1e-40f, 0.75f,  3.2f,   4.75f, 13.25f,  40.0f,  1200.0f, 3.0e8f, 1e30f,
                             FLT_MAX};
    std::vector<float> v = {nan, inf, -inf, -0.0f};
    for (float c : centres)
        for (float s : {1.0f, -1.0f}) {
            v.push_back(s * c);
            v.push_back(std::nextafter(s * c, inf));
            v.push_back(std::nextafter(s * c, -inf));
        }
    Lcg noise{99};
    for (int i = 0; i < 400; ++i) v.push_back(60.0f * noise.Next());
    return v;
}

// Runs a block form over the edge values at every offset (so each value meets every lane and the
// scalar tail) and compares with the per-sample form.
void ExpectBlockMatchesSamples(const char* what, const std::function<void(float*, size_t)>& block,
                               const std::function<float(float)>& sample) {
    const std::vector<float> edges = EdgeValues();
    for (size_t offset = 0; offset < 7; ++offset) {
        std::vector<float> d(edges.begin() + offset, edges.end());
        block(d.data(), d.size());
        for (size_t i = 0; i < d.size(); ++i) {
            const float want = sample(edges[offset + i]);
            ASSERT_TRUE(SameBits(d[i], want)) << what << " of " << edges[offset + i] << ": " << d[i] << " instead of " << want;
        }
    }
}

TEST(ShaperBlockForms, MatchThePerSampleFormsAtEveryEdge) {
    using namespace qc4::wavefolder;
    ExpectBlockMatchesSamples("network", NetworkShapeBlock, NetworkShape);

    // Stages as smooth 0, 0.4 and 1 set them (corner at the peak, between, at zero).
    for (float s : {0.0f, 0.4f, 1.0f}) {
        qc4::Wavefolder<2> folder(48000.0f);
        folder.UpdateShape(5.0f, s);
        qc4::RoundedFoldStage stages[kCascadeStages];
        float scales[kCascadeStages];
        for (size_t k = 0; k < kCascadeStages; ++k) {
            stages[k] = folder.CascadeStage(k);
            scales[k] = stages[k].peak / stages[k].threshold;
        }
        ExpectBlockMatchesSamples(
            "cascade", [&](float* d, size_t n) { CascadeFoldBlock(stages, scales, d, n); },
            [&](float x) {
                for (size_t k = 0; k < kCascadeStages; ++k) x = stages[k].Apply(x * scales[k]) / scales[k];
                return x;
            });
        const qc4::RoundedFoldStage periodic = folder.PeriodicStage();
        ExpectBlockMatchesSamples(
            "periodic", [&](float* d, size_t n) { PeriodicFoldBlock(periodic, d, n); },
            [&](float x) { return PeriodicFold(periodic, x); });
    }

    qc4::HyperbolicSoftClipper clipper;
    ExpectBlockMatchesSamples(
        "clipper", [&](float* d, size_t n) { clipper.ApplyBlock(d, n); }, [&](float x) { return clipper.Apply(x); });

    // Both wrap steps, with the loop the block form replaced as the reference.
    for (float step : {-5.0f, -10.0f}) {
        auto wrapOne = [step](float v) {
            for (int p = 0; p < 6; ++p) {
                if (v > 5.0f)
                    v += step;
                else if (v < -5.0f)
                    v -= step;
                else
                    break;
            }
            return v;
        };
        ExpectBlockMatchesSamples(
            "wrap", [&](float* d, size_t n) { qc4::wavewrapper::Wrap(d, n, 5.0f, step, 6); }, wrapOne);
    }
}

// The remainder of the periodic fold against the library's fmod: quotients from 1 to past the
// exact range, exact multiples and the floats next to them, tiny and huge periods.
TEST(ShaperBlockForms, PeriodRemainderIsTheLibraryRemainder) {
    const float periods[] = {20.0f, 16.0f, 19.8f, 0.3f, 1e-30f, 3.5e5f};
    const float quotients[] = {1.0f, 1.5f, 2.0f, 3.0f, 7.0f, 1000.0f, 65536.0f, 1.0e7f, 134217728.0f, 268435456.0f, 1e12f};
    for (float p : periods)
        for (float q : quotients) {
            const float y0 = p * q;
            for (float y : {y0, std::nextafter(y0, 0.0f), std::nextafter(y0, FLT_MAX), y0 * 1.37f}) {
                if (!(y >= p) || !std::isfinite(y)) continue;
                EXPECT_TRUE(SameBits(qc4::wavefolder::PeriodRemainder(y, p), std::fmod(y, p)))
                    << y << " mod " << p << ": " << qc4::wavefolder::PeriodRemainder(y, p) << " vs " << std::fmod(y, p);
            }
        }
    Lcg noise{7};
    for (int i = 0; i < 20000; ++i) {
        const float p = 1.0f + 30.0f * std::fabs(noise.Next());
        const float y = p + std::exp2(20.0f * std::fabs(noise.Next())) * std::fabs(noise.Next());
        ASSERT_TRUE(SameBits(qc4::wavefolder::PeriodRemainder(y, p), std::fmod(y, p))) << y << " mod " << p;
    }
}

// Fill gives what the same number of Next calls gives, a ramp standing still from -0 included.
TEST(ShaperBlockForms, RampFillMatchesStepByStep) {
    struct Case {
        float start, end;
        size_t samples, count;
    };
    const Case cases[] = {{0.0f, 1.0f, 96, 96}, {-0.0f, -0.0f, 24, 24}, {-0.0f, 0.0f, 24, 24}, {3.0f, 3.0f, 64, 64},
                          {1.7f, -2.3f, 384, 100}, {5.0f, 5.0f, 1, 1}, {0.1f, 0.2f, 3, 3},
                          // Steps below half an ulp: the value stands still from the first add on.
                          {1.0f, 1.0000001f, 2048, 2048}, {-300.0f, -300.00003f, 512, 512},
                          {INFINITY, INFINITY, 8, 8}, {0.0f, INFINITY, 8, 8}, {NAN, 1.0f, 8, 8}};
    // Steps that move the value up to a power of two, where its ulp doubles and it stalls.
    qc4::LinearRamp stalling(1.0f - 8.0f * FLT_EPSILON / 2.0f, 1.0f, 1);
    stalling.step = 0.6f * FLT_EPSILON / 2.0f;
    qc4::LinearRamp falling(-1.0f + 8.0f * FLT_EPSILON / 2.0f, 1.0f, 1);
    falling.step = -0.6f * FLT_EPSILON / 2.0f;
    for (const qc4::LinearRamp& ramp : {stalling, falling}) {
        qc4::LinearRamp filled = ramp, stepped = ramp;
        std::vector<float> v(40);
        filled.Fill(v.data(), 5);
        filled.Fill(v.data() + 5, v.size() - 5);
        for (size_t i = 0; i < v.size(); ++i) ASSERT_TRUE(SameBits(v[i], stepped.Next())) << ramp.step << " sample " << i;
        EXPECT_TRUE(SameBits(filled.value, stepped.value));
        EXPECT_EQ(std::fabs(filled.value), 1.0f);
    }
    for (const Case& c : cases) {
        qc4::LinearRamp filled(c.start, c.end, c.samples), stepped(c.start, c.end, c.samples);
        std::vector<float> v(c.count);
        filled.Fill(v.data(), c.count / 2);
        filled.Fill(v.data() + c.count / 2, c.count - c.count / 2);
        for (size_t i = 0; i < c.count; ++i) {
            const float want = stepped.Next();
            ASSERT_TRUE(SameBits(v[i], want)) << c.start << " -> " << c.end << " sample " << i;
        }
        EXPECT_TRUE(SameBits(filled.value, stepped.value)) << c.start << " -> " << c.end;
    }
}

// The DC blocker's block forms (one channel, or both side by side) give the per-sample form's bits
// and leave the same memory, over sound, exact silence (where its output decays onto the guard
// constant), a cleared channel and rounds that run one channel only.
TEST(ShaperBlockForms, DcBlockerBlockMatchesSampleBySample) {
    qc4::DCBlocker block, pair, sample;
    for (qc4::DCBlocker* d : {&block, &pair, &sample}) d->Set(48000.0f);
    Lcg noise{11};
    std::vector<float> x[2] = {std::vector<float>(300), std::vector<float>(300)}, y, p[2];
    for (int round = 0; round < 40; ++round) {
        const bool silent = round % 4 == 3;
        for (auto& channel : x)
            for (float& v : channel) v = silent ? 0.0f : 3.0f * noise.Next() + (round % 8 < 4 ? 2.0f : -1.0f);
        if (round == 20)
            for (qc4::DCBlocker* d : {&block, &pair, &sample}) d->ClearChannel(1);
        const size_t n = x[0].size() - size_t(round % 5);
        // Every seventh round one channel is left out of the pair (its input unconnected).
        const int only = round % 7 == 2 ? 0 : (round % 7 == 5 ? 1 : -1);
        p[0] = x[0];
        p[1] = x[1];
        float* const both[2] = {only == 1 ? nullptr : p[0].data(), only == 0 ? nullptr : p[1].data()};
        pair.ProcessChannels(both, n);
        for (size_t c = 0; c < 2; ++c) {
            if (only >= 0 && size_t(only) != c) continue;
            y = x[c];
            block.ProcessBlock(c, y.data(), n);
            for (size_t i = 0; i < n; ++i) {
                const float want = sample.Process(c, x[c][i]);
                ASSERT_TRUE(SameBits(y[i], want)) << "round " << round << " channel " << c << " sample " << i;
                ASSERT_TRUE(SameBits(p[c][i], want)) << "pair, round " << round << " channel " << c << " sample " << i;
            }
            ASSERT_TRUE(SameBits(block.x1[c], sample.x1[c]) && SameBits(block.y1[c], sample.y1[c])) << "round " << round;
            ASSERT_TRUE(SameBits(pair.x1[c], sample.x1[c]) && SameBits(pair.y1[c], sample.y1[c])) << "round " << round;
        }
    }
}

// One step of the script: what the knobs and switches are set to before a block of `n` samples.
struct ScriptStep {
    size_t block;      // index of the block
    size_t n;          // its length
    bool silent;       // exact zeros on both inputs
    bool highQuality;
    float selector;    // topology, mode or shape
};

constexpr size_t kBlocks = 160;

ScriptStep Step(size_t b) {
    static const size_t sizes[] = {24, 24, 1, 7, 256, 24, 3, 64};
    ScriptStep s;
    s.block = b;
    s.n = sizes[b % 8];
    s.silent = b >= 40 && b < 44;
    s.highQuality = !(b >= 100 && b < 110);
    s.selector = b < 60 ? 0.0f : (b < 120 ? 1.0f : 2.0f);
    return s;
}

// Drives the DSP through the script: `set` moves its knobs for a step, `hash` reads its outputs.
template <class D>
uint64_t Fingerprint(float rate, const std::function<void(D&)>& wire,
                     const std::function<void(D&, const ScriptStep&, float sweep)>& set,
                     const std::function<void(D&, size_t, testsupport::OutputHash&)>& hash) {
    qc4::OutputBuffer feed[2];
    std::unique_ptr<D> dsp(new D(rate));
    for (size_t c = 0; c < 2; ++c) dsp->inAudio[c].ReadFrom(&feed[c]);
    wire(*dsp);
    Lcg noise{12345};
    testsupport::OutputHash h;
    uint64_t t = 0;
    for (size_t b = 0; b < kBlocks; ++b) {
        const ScriptStep s = Step(b);
        for (size_t c = 0; c < 2; ++c) {
            float* x = feed[c].BeginWrite(s.n);
            for (size_t i = 0; i < s.n; ++i) {
                const double phase = double(t + i) * (c ? 3100.0 : 5000.0) / double(rate);
                x[i] = s.silent ? 0.0f : float(9.0 * std::sin(6.283185307179586 * phase)) + 4.0f * noise.Next();
            }
        }
        t += s.n;
        set(*dsp, s, float(std::sin(0.37 * double(b))));
        dsp->Process(s.n);
        hash(*dsp, s.n, h);
    }
    return h.Value();
}

template <class D>
void HashAudio(D& d, size_t n, testsupport::OutputHash& h) {
    for (size_t c = 0; c < 2; ++c) h.Add(d.outAudio[c].Last()->samples, n);
}

struct Case {
    const char* name;
    std::function<uint64_t()> run;
    uint64_t recorded;
};

std::vector<Case> Cases() {
    using Folder = qc4::Wavefolder<2>;
    using Wrapper = qc4::Wavewrapper<2>;
    using Rect = qc4::Rectifier<2>;
    using Sat = qc4::Saturator<2, QuorvelanderModules::SaturatorCurves>;
    // Topology or mode from the script, knobs swept around settings that fold and wrap hard.
    auto folder = [](float smooth, float fixedTopology) {
        return [smooth, fixedTopology] {
            return Fingerprint<Folder>(
                48000.0f, [](Folder&) {},
                [smooth, fixedTopology](Folder& d, const ScriptStep& s, float w) {
                    d.inTopology.value = fixedTopology >= 0.0f ? fixedTopology : s.selector;
                    d.inHighQuality.value = s.highQuality ? 10.0f : 0.0f;
                    d.inFold.value = 2.0f + 1.5f * w;
                    d.inBias.value = 1.5f * w;
                    d.inSmooth.value = smooth;
                    d.inOutputGain.value = 5.0f + 2.0f * w;
                    d.inInputGain.value = s.block < 30 ? 5.0f : 8.0f;
                    d.inACCoupling.value = s.block < 80 ? 10.0f : 0.0f;
                },
                HashAudio<Folder>);
        };
    };
    auto wrapper = [](float fixedMode) {
        return [fixedMode] {
            return Fingerprint<Wrapper>(
                48000.0f, [](Wrapper&) {},
                [fixedMode](Wrapper& d, const ScriptStep& s, float w) {
                    d.inMode.value = fixedMode >= 0.0f ? fixedMode : s.selector;
                    d.inHighQuality.value = s.highQuality ? 10.0f : 0.0f;
                    d.inWrap.value = 3.0f + 2.5f * w;
                    d.inBias.value = 2.0f * w;
                    d.inTone.value = 5.0f + w;
                    d.inOutputGain.value = 5.0f - 2.0f * w;
                    d.inInputGain.value = s.block < 30 ? 5.0f : 9.0f;
                    d.inACCoupling.value = s.block < 80 ? 10.0f : 0.0f;
                },
                HashAudio<Wrapper>);
        };
    };
    return {
        {"wavefolder, topology switched, smooth 0", folder(0.0f, -1.0f), 0x545bb38380f230d2ull},
        {"wavefolder cascade, smooth 4", folder(4.0f, 1.0f), 0x0ed1782f7187b9c2ull},
        {"wavefolder periodic, smooth 7", folder(7.0f, 2.0f), 0xbbc8ecd3516c3c28ull},
        {"wavefolder network, smooth 10", folder(10.0f, 0.0f), 0xaee7f3e0bf8566e3ull},
        {"wavewrapper, mode switched", wrapper(-1.0f), 0xf279f8c7e273c48full},
        {"wavewrapper full window", wrapper(1.0f), 0x6fa439c38952288bull},
        {"rectifier",
         [] {
             return Fingerprint<Rect>(
                 44100.0f, [](Rect&) {},
                 [](Rect& d, const ScriptStep& s, float w) {
                     d.inHighQuality.value = s.highQuality ? 10.0f : 0.0f;
                     d.inBias.value = 3.0f * w;
                     d.inOutputGain.value = 7.0f + 2.0f * w;
                     d.inACCoupling.value = s.block < 80 ? 10.0f : 0.0f;
                 },
                 [](Rect& d, size_t n, testsupport::OutputHash& h) {
                     for (size_t k = 0; k < 4; ++k)
                         for (size_t c = 0; c < 2; ++c) h.Add(d.Output(k, c).Last()->samples, n);
                 });
         },
         0x93b457935e6c3dfcull},
        {"saturator",
         [] {
             return Fingerprint<Sat>(
                 96000.0f, [](Sat&) {},
                 [](Sat& d, const ScriptStep& s, float w) {
                     d.inShape.value = s.selector;
                     d.inHighQuality.value = s.highQuality ? 10.0f : 0.0f;
                     d.inSaturationGain.value = 3.0f + 2.0f * w;
                     d.inBias.value = w;
                     d.inMix.value = s.block < 50 ? 10.0f : 6.0f + 3.0f * w;
                 },
                 HashAudio<Sat>);
         },
         0xbf3ef0683d66fab3ull},
    };
}

// Knobs standing through a block are used as values, not ramps (in one pass where the curve set
// allows, or in separate passes), and with no wet level the curve runs only for the clip LED:
// against the ramps, the outputs and LEDs keep their bits over both
// curve sets, with knobs held for runs of blocks and then moved, the tone through both shelves,
// the mix from dry to wet, high quality switched, the shape changed, a gain that is not a number,
// sound stopping and starting, minus zeros, infinities and inputs whose drive overflows.
template <class Curves>
void ExpectStandingKnobsMatchRamps(const char* what) {
    using Sat = qc4::Saturator<2, Curves>;
    qc4::OutputBuffer feed[2];
    std::unique_ptr<Sat> fast(new Sat(48000.0f)), separate(new Sat(48000.0f)), ramped(new Sat(48000.0f));
    separate->shortcutOnePass = false;
    ramped->shortcutStandingKnobs = false;
    for (Sat* d : {fast.get(), separate.get(), ramped.get()}) {
        // Every block runs the chain, silent ones included.
        d->idleGate.enabled = false;
        d->dcTailGate.enabled = false;
        for (size_t c = 0; c < 2; ++c) d->inAudio[c].ReadFrom(&feed[c]);
    }
    Lcg noise{321};
    uint64_t t = 0;
    for (size_t b = 0; b < 240; ++b) {
        static const size_t sizes[] = {256, 64, 3, 128, 256, 7};
        const size_t n = sizes[b % 6];
        const bool silent = (b / 10) % 5 == 4;
        for (size_t c = 0; c < 2; ++c) {
            float* x = feed[c].BeginWrite(n);
            for (size_t i = 0; i < n; ++i)
                x[i] = silent ? 0.0f
                              : float(6.0 * std::sin(6.283185307179586 * double(t + i) * (c ? 330.0 : 220.0) / 48000.0)) +
                                    noise.Next();
            // Minus zeros (some, then a whole block) and, once, an infinity.
            if (b == 91)
                for (size_t i = 0; i < n; i += 3) x[i] = i < n / 2 ? -0.0f : (c ? 3e38f : -3e38f);
            if (b == 32) std::fill(x, x + n, -0.0f);
            if (b == 213) x[n / 2] = INFINITY;
        }
        t += n;
        // Each setting holds for four blocks, then moves (a ramp) in the fifth.
        const size_t setting = b / 5;
        const float w = float(std::sin(0.9 * double(setting)));
        for (Sat* d : {fast.get(), separate.get(), ramped.get()}) {
            d->inShape.value = float(setting / 8 % 3);
            d->inHighQuality.value = setting % 12 == 6 ? 0.0f : 10.0f;
            // The DC blocker, which would keep a first not-a-number for good and take the sign
            // of zeros away, is off in settings with no wet level and no shelf, where these come:
            // a gain that is not a number, which drives every sample to one; a zero gain, which
            // drives an infinity to one; an output gain that overflows the curve's values.
            d->inACCoupling.value = setting % 6 == 0 ? 0.0f : 10.0f;
            d->inInputGain[1].value = setting == 12 ? std::nanf("") : 5.0f;
            d->inInputGain[0].value = setting == 42 ? 0.0f : 5.0f;
            d->inSaturationGain.value = 3.3f + 2.0f * w;
            d->inBias.value = setting % 4 == 1 ? w : 0.0f;
            d->inMix.value = setting % 3 == 0 ? 0.0f : (setting % 3 == 1 ? 10.0f : 5.0f + 4.0f * w);
            d->inTone.value = setting % 6 < 2 ? 0.0f : 1.5f * w;
            d->inOutputGain.value = setting == 30 ? 3e38f : (setting % 7 == 3 ? 0.0f : 5.0f + w);
            d->inOnOff.value = setting % 13 == 9 ? 0.0f : 10.0f;
            d->Process(n);
        }
        for (const Sat* d : {fast.get(), separate.get()}) {
            const char* form = d == fast.get() ? "one pass" : "separate passes";
            for (size_t c = 0; c < 2; ++c) {
                for (size_t i = 0; i < n; ++i)
                    ASSERT_TRUE(SameBits(d->outAudio[c].Last()->samples[i], ramped->outAudio[c].Last()->samples[i]))
                        << what << ", " << form << ": block " << b << " channel " << c << " sample " << i;
                ASSERT_TRUE(SameBits(d->outEffectLed[c].value, ramped->outEffectLed[c].value))
                    << what << ", " << form << ": block " << b;
            }
        }
    }
}

// Inputs of a distortion curve's quiet span never clip: the curve values of floats all through
// each span (its ends, their neighbours, tiny numbers, and a stride of bit patterns) stay
// within the shape's clipping limits.
TEST(ShaperBlockForms, DistortionQuietSpansNeverClip) {
    using Curves = qc4::DistortionSaturationCurves;
    struct Case {
        Curves::QuietSpan span;
        float (*curve)(float);
        float high, low;
    } cases[] = {{Curves::kAsymmetricSpan, Curves::Asymmetric, 2.5f, -12.5f},
                 {Curves::kSoftKneeSpan, Curves::SoftKnee, 25.0f, -3.75f},
                 {Curves::kHardKneeSpan, Curves::HardKnee, 24.0f, -20.0f}};
    const Curves curves;
    for (int shape = 0; shape < 3; ++shape) {
        const Case& c = cases[shape];
        auto quiet = [&](float x) {
            const float y = c.curve(x);
            return !(y > c.high || y < c.low);
        };
        for (float x : {c.span.low, c.span.high, std::nextafter(c.span.low, 0.0f), std::nextafter(c.span.high, 0.0f),
                        0.0f, -0.0f, FLT_MIN, -FLT_MIN, 1e-45f, -1e-45f})
            ASSERT_TRUE(quiet(x)) << "shape " << shape << " at " << x;
        for (float end : {c.span.low, c.span.high}) {
            const uint32_t sign = qc4::FloatBits(end) & 0x80000000u, last = qc4::FloatBits(end) & 0x7fffffffu;
            for (uint32_t bits = 0; bits <= last; bits += 997)
                ASSERT_TRUE(quiet(qc4::FloatFromBits(sign | bits))) << "shape " << shape << " at " << qc4::FloatFromBits(sign | bits);
        }
        // And the answer for a block is ApplyCurve's: quiet samples, then one that clips.
        std::vector<float> block(37, 0.5f * c.span.high), shaped;
        shaped = block;
        EXPECT_FALSE(curves.Clips(block.data(), block.size(), shape));
        EXPECT_EQ(curves.Clips(block.data(), block.size(), shape), curves.ApplyCurve(shaped.data(), shaped.size(), shape));
        for (size_t at : {size_t(3), size_t(36)}) {
            block.assign(37, 0.5f * c.span.low);
            block[at] = -30.0f;
            shaped = block;
            EXPECT_TRUE(curves.Clips(block.data(), block.size(), shape)) << "shape " << shape << " at " << at;
            EXPECT_TRUE(curves.ApplyCurve(shaped.data(), shaped.size(), shape)) << "shape " << shape << " at " << at;
        }
    }
}

TEST(ShaperBlockForms, SaturatorStandingKnobsMatchTheRamps) {
    ExpectStandingKnobsMatchRamps<QuorvelanderModules::SaturatorCurves>("saturator");
    ExpectStandingKnobsMatchRamps<qc4::DistortionSaturationCurves>("output distortion");
}

TEST(ShaperFingerprints, VectorLoopsKeepEverySampleOfTheScalarOnes) {
    for (const Case& c : Cases()) {
        const uint64_t got = c.run();
        EXPECT_EQ(got, c.recorded) << c.name << ": 0x" << std::hex << got;
    }
}

}  // namespace
