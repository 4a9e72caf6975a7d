// The output chain's block loops run four samples at a time. Each is held against a copy of the
// one-sample loop it replaced, over values that take every branch (NaN, infinities, -0, subnormal
// numbers, values past every clamp) and block lengths that leave each remainder of four.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "quillcore4/blocks/qc4_block_lanes.h"
#include "quillcore4/blocks/qc4_crossfader.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/effects/qc4_output_level_limiter.h"
#include "quillcore4/io/qc4_stereo_audio_out.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Values that take every branch of the loops below, picked in a fixed pseudo-random order.
class WildValues {
public:
    explicit WildValues(uint32_t seed) : state_(seed) {}
    float Next() {
        static const float pool[] = {0.0f,   -0.0f,  1e-40f, -3e-39f, 1.0f,    -1.0f,  0.3f,     -0.7f,
                                     25.0f,  -25.0f, 26.0f,  -30.0f,  1e30f,   -1e30f, 3.4e38f,  -3.4e38f,
                                     kInf,   -kInf,  std::nanf(""), -std::nanf("7"), 0.99999f, -0.99999f, 5.5f, 1e-20f};
        state_ = state_ * 1664525u + 1013904223u;
        return pool[(state_ >> 8) % (sizeof pool / sizeof pool[0])];
    }
    std::vector<float> Block(size_t n) {
        std::vector<float> v(n);
        for (float& x : v) x = Next();
        return v;
    }

private:
    uint32_t state_;
};

bool SameBits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

const size_t kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 24, 31, 256};

// Scaling, summing and panning a block against their one-sample forms; a factor of each kind too.
TEST(OutputChainLanes, BlockArithmeticMatchesTheOneSampleLoops) {
    WildValues wild(3);
    const float factors[] = {0.2f, 1.0f, -0.0f, 0.0f, 25.0f, 1e30f, kInf, std::nanf(""), 0.70710677f};
    for (size_t n : kLengths)
        for (float g : factors) {
            const std::vector<float> x = wild.Block(n), y0 = wild.Block(n), z0 = wild.Block(n);
            const float l = wild.Next(), r = 0.6f;

            std::vector<float> scaled(n + 1, 7.0f), want(n + 1, 7.0f);
            qc4::ScaleBlock(x.data(), g, scaled.data(), n);
            for (size_t i = 0; i < n; ++i) want[i] = x[i] * g;
            EXPECT_TRUE(SameBits(scaled.data(), want.data(), n + 1)) << "scale, n " << n << ", g " << g;

            std::vector<float> sum = y0, wantSum = y0;
            qc4::AddBlock(sum.data(), x.data(), n);
            for (size_t i = 0; i < n; ++i) wantSum[i] += x[i];
            EXPECT_TRUE(SameBits(sum.data(), wantSum.data(), n)) << "sum, n " << n;

            std::vector<float> busL = y0, busR = z0, wantL = y0, wantR = z0;
            qc4::StereoAudioOutWithMixer<4>::AddPanned(x.data(), g, l, r, busL.data(), busR.data(), n);
            for (size_t i = 0; i < n; ++i) {
                const float s = x[i] * g;
                wantL[i] += s * l;
                wantR[i] += s * r;
            }
            EXPECT_TRUE(SameBits(busL.data(), wantL.data(), n) && SameBits(busR.data(), wantR.data(), n))
                << "pan, n " << n << ", g " << g << ", l " << l;

            // The first channel onto buses taken as +0: what they hold is neither read nor kept.
            std::vector<float> ontoL(n + 1, 7.0f), ontoR(n + 1, -0.0f), wantOntoL(n + 1, 7.0f), wantOntoR(n + 1, -0.0f);
            qc4::StereoAudioOutWithMixer<4>::AddPanned<true>(x.data(), g, l, r, ontoL.data(), ontoR.data(), n);
            for (size_t i = 0; i < n; ++i) {
                const float s = x[i] * g;
                wantOntoL[i] = 0.0f + s * l;
                wantOntoR[i] = 0.0f + s * r;
            }
            EXPECT_TRUE(SameBits(ontoL.data(), wantOntoL.data(), n + 1) && SameBits(ontoR.data(), wantOntoR.data(), n + 1))
                << "pan onto +0, n " << n << ", g " << g << ", l " << l;
        }
}

// The mixer keeps the cosine and sine of the pan a block ends on while the pan's bits stand. Against
// the one-sample loop that works them out in every block: pans that stand for a while, jump
// (ramping over a block), pass both ends, and are -0, not a number or infinite; gains moving too.
TEST(OutputChainLanes, MixerPanFactorsMatchTheOnesWorkedOutEveryBlock) {
    auto angleOf = [](float pan) {
        float x = pan * 0.2f;
        if (x < -1.0f) x = -1.0f;
        if (x > 1.0f) x = 1.0f;
        return x * 0.7853982f + 0.7853982f;
    };
    const float pans[] = {0.0f, 0.0f, 0.0f, 2.5f, 2.5f, -0.0f, -0.0f, -5.0f, 7.0f, 7.0f, -1.25f,
                          std::nanf(""), std::nanf(""), 1.0f, kInf, kInf, -kInf, 0.3f, 0.3f, 0.3f};
    const float gains[] = {5.0f, 5.0f, 3.0f, 3.0f, 7.5f};
    qc4::OutputBuffer feed;
    qc4::StereoAudioOutWithMixer<4> mixer(48000.0f);
    mixer.inputs[1].ReadFrom(&feed);
    WildValues wild(9);
    float lastPan = 0.0f, lastGain = 5.0f;
    size_t mismatches = 0;
    for (size_t b = 0; b < 3 * (sizeof pans / sizeof pans[0]); ++b) {
        const size_t n = kLengths[1 + b % (sizeof kLengths / sizeof kLengths[0] - 1)];
        float* x = feed.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) x[i] = (i % 7 == 3) ? wild.Next() : 0.1f * float(i % 13) - 0.6f;
        const float p1 = pans[b % (sizeof pans / sizeof pans[0])], g1 = gains[b % 5];
        // The block after a reset takes the pan and gain as they stand, and so does one after the
        // "unconnected" marker (any value at or below -90000, -infinity included).
        const bool first = b == 0;
        const float p0 = first || (lastPan <= -90000.0f && p1 > -90000.0f) ? p1 : lastPan;
        const float g0 = first ? g1 : lastGain;
        mixer.pans[1].value = p1;
        mixer.gains[1].value = g1;
        mixer.Process(n);
        std::vector<float> wantL(n, 0.0f), wantR(n, 0.0f);
        const float angle1 = angleOf(p1), l1 = std::cos(angle1), r1 = std::sin(angle1), gain1 = g1 * 0.2f;
        if (first || (p0 == p1 && g0 == g1)) {
            for (size_t i = 0; i < n; ++i) {
                const float s = x[i] * gain1;
                wantL[i] += s * l1;
                wantR[i] += s * r1;
            }
        } else {
            const float angle0 = angleOf(p0), l0 = std::cos(angle0), r0 = std::sin(angle0), gain0 = g0 * 0.2f;
            const float fn = float(n);
            for (size_t i = 0; i < n; ++i) {
                const float fi = float(i);
                const float g = gain0 + fi * (gain1 - gain0) / fn;
                const float lf = l0 + fi * (l1 - l0) / fn;
                const float rf = r0 + fi * (r1 - r0) / fn;
                const float s = x[i] * g;
                wantL[i] += s * lf;
                wantR[i] += s * rf;
            }
        }
        lastPan = p1;
        lastGain = g1;
        const bool same = SameBits(mixer.leftBus.Last()->samples, wantL.data(), n) &&
                          SameBits(mixer.rightBus.Last()->samples, wantR.data(), n);
        if (!same && mismatches++ < 3) ADD_FAILURE() << "block " << b << ", pan " << p0 << " -> " << p1;
    }
    EXPECT_EQ(mismatches, 0u);
    mixer.inputs[1].ReadDefault();
}

// The crossfader's position ramp with its clamps and the check that a block's position stands still.
TEST(OutputChainLanes, CrossfadePositionsMatchTheOneSampleLoop) {
    struct Ramp {
        float start, inc, modScale, top;
    };
    const Ramp ramps[] = {
        {0.0f, 0.0f, 0.1f, 1.0f},    {0.3f, 0.01f, 0.1f, 1.0f}, {0.9f, 0.05f, 0.0f, 1.0f},
        {2.5f, -0.2f, 0.3f, 3.0f},   {-1.0f, 0.1f, 1.0f, 7.0f}, {std::nanf(""), 0.0f, 0.1f, 1.0f},
        {0.5f, kInf, 0.1f, 1.0f},    {1.0f, 0.0f, -0.1f, 1.0f},
    };
    WildValues wild(11);
    for (size_t n : kLengths)
        for (const Ramp& r : ramps) {
            std::vector<float> mod = wild.Block(n);
            for (size_t i = 0; i < n; i += 2) mod[i] = 0.37f * float(i % 9) - 1.2f;
            std::vector<float> got(n + 1, 9.0f), want(n + 1, 9.0f);
            qc4::Crossfader<2, 2>::RampPositions(r.start, r.inc, mod.data(), r.modScale, r.top, n, got.data());
            for (size_t i = 0; i < n; ++i) {
                float p = r.start + float(i) * r.inc + mod[i] * r.modScale;
                if (!(p >= 0.0f)) p = 0.0f;
                if (p > r.top) p = r.top;
                want[i] = p;
            }
            EXPECT_TRUE(SameBits(got.data(), want.data(), n + 1)) << "n " << n << ", start " << r.start;
        }

    // A position standing still, then one sample changed at every place: -0 against +0, a NaN
    // payload against another, the last bit of the mantissa.
    for (size_t n : kLengths) {
        if (n == 0) continue;
        for (float base : {0.0f, 0.5f, std::nanf("")}) {
            std::vector<float> p(n, base);
            EXPECT_TRUE((qc4::Crossfader<2, 2>::StandsStill(p.data(), n))) << n;
            for (size_t k = 1; k < n; ++k) {
                for (float other : {-base, std::nextafter(base, 2.0f), std::nanf("3")}) {
                    if (qc4::FloatBits(other) == qc4::FloatBits(base)) continue;
                    p[k] = other;
                    EXPECT_FALSE((qc4::Crossfader<2, 2>::StandsStill(p.data(), n))) << "n " << n << ", at " << k;
                }
                p[k] = base;
            }
        }
    }
}

// The limiter as it stepped its envelope on every sample, with the level of each sample, and
// mixed the limited signal in with the active switch's ramp.
class ReferenceLimiter {
public:
    explicit ReferenceLimiter(float rate) : rate_(rate) {}

    void Process(const float* const* x, float* const* y, size_t n, float activeNow, float threshold, float attack,
                 float release) {
        const float activeStart = first_ ? activeNow : lastActive_;
        lastActive_ = activeNow;
        const float j0 = activeStart >= 2.0f ? 1.0f : 0.0f;
        const float j1 = activeNow >= 2.0f ? 1.0f : 0.0f;
        const float c = std::exp2(threshold);
        const float q = c > 1.0f ? 0.04f : 0.04f / c;
        if (first_ || attack != attackValue_) attack_ = Coefficients(attack, 141.37167);
        if (first_ || release != releaseValue_) release_ = Coefficients(release, 678.58405);
        attackValue_ = attack;
        releaseValue_ = release;
        if (first_) {
            s_ = 0.0;
            aUsed_ = 0.0;
            g_ = 1.0;
        }
        first_ = false;
        limiting = false;
        over = false;
        float j = j0;
        const float jStep = n > 0 ? (j1 - j0) / float(n) : 0.0f;
        for (size_t i = 0; i < n; ++i) {
            float peak = 0.0f;
            for (size_t ch = 0; ch < 2; ++ch) {
                const float a = std::fabs(x[ch][i]);
                if (a > peak && a <= std::numeric_limits<float>::max()) peak = a;
            }
            float level = q * peak;
            if (!(level > 1.0f)) level = 1.0f;
            const double l = level;
            const Coefs& k = l > g_ ? attack_ : release_;
            if (aUsed_ != k.a1) s_ = (aUsed_ + 1.0) * s_ / (k.a1 + 1.0);
            const double env = k.k * s_ + k.b0 * l;
            s_ = l - k.a1 * s_;
            aUsed_ = k.a1;
            float u = 1.0f;
            if (env >= 1.0) {
                g_ = env;
                u = env != 1.0 ? float(std::pow(env, -0.984375)) : 1.0f;
            } else {
                g_ = 1.0;
            }
            for (size_t ch = 0; ch < 2; ++ch) {
                const float in = x[ch][i];
                const float limited = in * u;
                y[ch][i] = in + j * (limited - in);
                if (!(limited <= 25.0f && limited >= -25.0f)) over = true;
            }
            if (u < 0.98f) limiting = true;
            j += jStep;
        }
    }

    bool limiting = false;
    bool over = false;

private:
    struct Coefs {
        double a1 = 0.0, b0 = 0.0, k = 0.0;
    };
    Coefs Coefficients(float v, double scale) const {
        const double t = std::exp2(double(v));
        const double w = std::tan(scale / (t * 1000.0 * double(rate_)));
        const double b = 1.0 / (w + 1.0);
        Coefs c;
        c.a1 = (w - 1.0) * b;
        c.b0 = w * b;
        c.k = c.b0 - c.a1 * c.b0;
        return c;
    }
    float rate_;
    bool first_ = true;
    float lastActive_ = 0.0f, attackValue_ = 0.0f, releaseValue_ = 0.0f;
    double s_ = 0.0, aUsed_ = 0.0, g_ = 0.0;
    Coefs attack_, release_;
};

// Loud and quiet passages and silence (the quiet ones fall back through the envelope and then
// settle on its resting state), the switch flipped every block, wild samples dropped in, and the
// threshold, attack and release moved; block lengths cycle through every remainder of four. The
// limiter with its quiet-block and resting shortcuts, and without them, against the reference.
TEST(OutputChainLanes, LimiterMatchesTheEnvelopeSteppedOnEverySample) {
    struct Stretch {
        size_t blocks;
        float amplitude;           // of a sine at 25 x host scale; 0 is exact silence
        bool flipActive;           // the switch alternates every block instead of staying on
        float threshold, attack, release;
        bool wild;                 // every fifth sample a wild value
    };
    const Stretch stretches[] = {
        {120, 60.0f, false, 0.0f, -12.287712f, -6.0f, false},
        {700, 10.0f, false, 0.0f, -12.287712f, -6.0f, false},
        {60, 0.0f, false, 0.0f, -12.287712f, -6.0f, false},
        {40, 10.0f, true, 0.0f, -12.287712f, -6.0f, false},
        {40, 80.0f, true, 0.0f, -12.287712f, -6.0f, false},
        {40, 8.0f, false, 0.0f, -12.287712f, -6.0f, true},
        {40, 60.0f, false, 0.0f, -12.287712f, -6.0f, true},
        {300, 8.0f, false, -1.5f, -10.0f, -3.0f, false},
        {300, 8.0f, false, -1.5f, -10.0f, -7.0f, false},
        {80, 0.0f, true, 2.0f, -10.0f, -7.0f, false},
    };
    const size_t lengths[] = {1, 2, 3, 5, 7, 24, 31, 64, 129, 256, 4, 6};
    for (bool shortcut : {true, false}) {
        qc4::OutputBuffer feed[2];
        qc4::OutputLevelLimiter<2> limiter(48000.0f);
        limiter.shortcutRest = shortcut;
        for (int ch = 0; ch < 2; ++ch) limiter.inputs[ch].ReadFrom(&feed[ch]);
        ReferenceLimiter reference(48000.0f);
        qc4::OutputLed wantLimiting, wantOver;
        std::vector<float> want[2] = {std::vector<float>(qc4::kMaxBlockSize), std::vector<float>(qc4::kMaxBlockSize)};
        WildValues wild(5);
        size_t b = 0, t = 0, mismatches = 0, quietLimiting = 0;
        float phase = 0.0f;
        for (const Stretch& s : stretches)
            for (size_t k = 0; k < s.blocks; ++k, ++b) {
                const size_t n = lengths[b % (sizeof lengths / sizeof lengths[0])];
                for (int ch = 0; ch < 2; ++ch) {
                    float* x = feed[ch].BeginWrite(n);
                    for (size_t i = 0; i < n; ++i) {
                        x[i] = s.amplitude * std::sin(phase + 0.9f * float(ch) + 0.031f * float(t + i));
                        if (s.wild && (t + i + size_t(ch)) % 5 == 0) x[i] = wild.Next();
                    }
                }
                t += n;
                const float active = s.flipActive && b % 2 ? 0.0f : 10.0f;
                limiter.active.value = active;
                limiter.threshold.value = s.threshold;
                limiter.attack.value = s.attack;
                limiter.release.value = s.release;
                const uint64_t quietBefore = limiter.QuietBlocks();
                limiter.Process(n);
                const float* x[2] = {feed[0].samples, feed[1].samples};
                float* y[2] = {want[0].data(), want[1].data()};
                reference.Process(x, y, n, active, s.threshold, s.attack, s.release);
                wantLimiting.Set(reference.limiting ? 10.0f : 0.0f);
                wantOver.Set(reference.over ? 10.0f : 0.0f);
                if (limiter.QuietBlocks() > quietBefore && reference.limiting) ++quietLimiting;
                const bool same = SameBits(limiter.outputs[0].Last()->samples, y[0], n) &&
                                  SameBits(limiter.outputs[1].Last()->samples, y[1], n) &&
                                  qc4::FloatBits(limiter.limitingLed.value) == qc4::FloatBits(wantLimiting.value) &&
                                  qc4::FloatBits(limiter.overLed.value) == qc4::FloatBits(wantOver.value);
                if (!same && mismatches++ < 5) ADD_FAILURE() << "shortcut " << shortcut << ": block " << b << ", n " << n;
            }
        EXPECT_EQ(mismatches, 0u) << "shortcut " << shortcut;
        if (shortcut) {
            // Each path was taken: at rest, quiet while the envelope still held a gain below 1.
            EXPECT_GT(limiter.RestBlocks(), 100u);
            EXPECT_GT(limiter.QuietBlocks(), 100u);
            EXPECT_GT(quietLimiting, 0u);
            // The silent stretches (sines at 0: zeros of both signs) settle and only write silence.
            EXPECT_GT(limiter.SilentBlocks(), 20u);
        } else {
            EXPECT_EQ(limiter.RestBlocks() + limiter.QuietBlocks(), 0u);
        }
        for (auto& in : limiter.inputs) in.ReadDefault();
    }
}

}  // namespace
