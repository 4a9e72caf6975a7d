// Peak limiter over N channels: a one-pole envelope of the largest absolute sample relative to the
// threshold, with separate attack and release, turned into a gain just short of its inverse and
// applied to every channel. The active input crossfades between the input and the limited signal.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_recalled_result.h"
#include "quillcore4/effects/qc4_limiter_gain.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

template <size_t N>
class OutputLevelLimiter : public ModuleBase {
public:
    explicit OutputLevelLimiter(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}

    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;

        // Active ramp; a reset or a new connection starts at the current value.
        const float activeNow = active.Peek();
        const float activeStart = active.changedMark != 0.0f ? activeNow : active.lastValue;
        active.Read();
        const float j0 = activeStart >= 2.0f ? 1.0f : 0.0f;
        const float j1 = activeNow >= 2.0f ? 1.0f : 0.0f;

        // Patch audio runs at 25 x host scale; a threshold of 0 V limits at host full scale.
        const float c = thresholdFactor_.Of(threshold.Read());
        const float q = c > 1.0f ? 0.04f : 0.04f / c;

        const float* x[N];
        for (size_t ch = 0; ch < N; ++ch) x[ch] = inputs[ch].GetSamples();

        if (attack.HasChanged()) attack_ = Coefficients(attack.Read(), 141.37167);
        if (release.HasChanged()) release_ = Coefficients(release.Read(), 678.58405);

        if (changed_) {
            changed_ = false;
            s_ = 0.0;
            aUsed_ = 0.0;
            g_ = 1.0;
        }

        // Zeros in (as silence): each sample is z + j * (z * u - z), +0 for a zero z of either
        // sign whatever the gains (each is +0 or more) while j stands at 0 or 1, so the outputs
        // are silence, already in place after the first such block. The envelope still moves as
        // on any quiet block, and its gains still light the LED.
        if (n > 0 && shortcutRest && j0 == j1 && AllZero(x, n) && (AtRest() || Releasing())) {
            ++silentBlocks_;
            bool limiting = false;
            if (AtRest()) {
                ++restBlocks_;
                limiting = EnvelopeGain(release_.k * s_ + release_.b0) < 0.98f;
            } else {
                ++quietBlocks_;
                float gains[kMaxBlockSize];
                StepQuiet(n, gains, limiting);
            }
            for (size_t ch = 0; ch < N; ++ch) outputs[ch].WriteSilence(n);
            limitingLed.Set(limiting ? 10.0f : 0.0f);
            overLed.Set(0.0f);
            return;
        }

        float* y[N];
        for (size_t ch = 0; ch < N; ++ch) y[ch] = outputs[ch].BeginWrite(n);

        bool limiting = false;
        bool over = false;
        if (n > 0) {
            // The active ramp steps j += jStep from j0, one sample at a time; a switch that stands
            // still adds +0 and so keeps j0 on every sample.
            float ramp[kMaxBlockSize];
            const bool ramps = j0 != j1;
            if (ramps) {
                float j = j0;
                const float jStep = (j1 - j0) / float(n);
                for (size_t i = 0; i < n; ++i) {
                    ramp[i] = j;
                    j += jStep;
                }
            } else {
                ramp[0] = j0;
            }
            // A quiet block steps every sample at level 1 through the release set; at rest that step
            // leaves the envelope where it was, so one gain serves the whole block.
            const bool quiet = shortcutRest && Quiet(x, n, q);
            if (quiet && AtRest()) {
                ++restBlocks_;
                const float u = EnvelopeGain(release_.k * s_ + release_.b0);
                limiting = u < 0.98f;
                over = Apply(x, y, n, &u, false, ramp, ramps);
            } else if (quiet && Releasing()) {
                ++quietBlocks_;
                float gains[kMaxBlockSize];
                const bool unity = StepQuiet(n, gains, limiting);
                over = Apply(x, y, n, gains, !unity, ramp, ramps);
            } else {
                float gains[kMaxBlockSize];
                for (size_t i = 0; i < n; ++i) {
                    // A sample that is not finite does not count: an infinite one would leave the
                    // envelope infinite, and the gain at 0, for good. The output stage silences it.
                    float peak = 0.0f;
                    for (size_t ch = 0; ch < N; ++ch) {
                        const float a = std::fabs(x[ch][i]);
                        if (a > peak && a <= std::numeric_limits<float>::max()) peak = a;
                    }
                    float level = q * peak;
                    if (!(level > 1.0f)) level = 1.0f;
                    const double l = level;

                    const Coefs& k = l > g_ ? attack_ : release_;
                    // Keeps the envelope continuous when the coefficient set changes.
                    if (aUsed_ != k.a1) s_ = (aUsed_ + 1.0) * s_ / (k.a1 + 1.0);
                    const double env = k.k * s_ + k.b0 * l;
                    s_ = l - k.a1 * s_;
                    aUsed_ = k.a1;
                    gains[i] = EnvelopeGain(env);
                    if (gains[i] < 0.98f) limiting = true;
                }
                over = Apply(x, y, n, gains, true, ramp, ramps);
            }
        }
        limitingLed.Set(limiting ? 10.0f : 0.0f);
        overLed.Set(over ? 10.0f : 0.0f);
    }

    InputVar threshold{this, 0.0f};
    InputVar active{this, 10.0f};
    InputVar attack{this, -12.287712f};
    InputVar release{this, -1.321928f};
    OutputLed limitingLed;
    OutputLed overLed;
    InputBuffer inputs[N];
    OutputBuffer outputs[N];

    // Tests turn it off to compare with the envelope stepped sample by sample.
    bool shortcutRest = true;
    // Blocks whose envelope and gain were worked out once.
    uint64_t RestBlocks() const { return restBlocks_; }
    // Blocks stepped at level 1 without looking at each sample's level.
    uint64_t QuietBlocks() const { return quietBlocks_; }
    // Quiet blocks (at rest or releasing) that heard only zeros and wrote silence.
    uint64_t SilentBlocks() const { return silentBlocks_; }
    // Releasing quiet blocks whose gains were all seen to be 1 from the ends of the block alone.
    uint64_t UnitySteps() const { return unitySteps_; }

private:
    // The gain for an envelope value; an envelope at or above 1 becomes the level to beat.
    float EnvelopeGain(double env) {
        if (env >= 1.0) {
            g_ = env;
            return LimiterGain(env);
        }
        g_ = 1.0;
        return 1.0f;
    }

    // True when every sample of the block is a zero of either sign.
    static bool AllZero(const float* const* x, size_t n) {
        Mask4 bits = {};
        uint32_t rest = 0;
        Mask4 more = {};   // a second word, so two loads go side by side
        for (size_t ch = 0; ch < N; ++ch) {
            size_t i = 0;
            for (; i + 8 <= n; i += 8) {
                bits |= reinterpret_cast<Mask4>(Load4(x[ch] + i));
                more |= reinterpret_cast<Mask4>(Load4(x[ch] + i + 4));
            }
            for (; i + 4 <= n; i += 4) bits |= reinterpret_cast<Mask4>(Load4(x[ch] + i));
            for (; i < n; ++i) rest |= FloatBits(x[ch][i]);
        }
        bits |= more;
        return ((rest & 0x7fffffffu) | uint32_t(Any4((bits & 0x7fffffff) != 0))) == 0;
    }

    // True when no finite sample of the block takes the level above 1: every sample then steps the
    // envelope at level 1.
    bool Quiet(const float* const* x, size_t n, float q) const {
        const Float4 largest = Splat4(std::numeric_limits<float>::max()), qs = Splat4(q), one = Splat4(1.0f);
        for (size_t ch = 0; ch < N; ++ch) {
            size_t i = 0;
            Mask4 loud = {};
            for (; i + 4 <= n; i += 4) {
                const Float4 a = Magnitude4(Load4(x[ch] + i));
                loud |= (a <= largest) & (qs * a > one);
            }
            if (Any4(loud)) return false;
            for (; i < n; ++i) {
                const float a = std::fabs(x[ch][i]);
                if (a <= std::numeric_limits<float>::max() && q * a > 1.0f) return false;
            }
        }
        return true;
    }

    // True when a step at level 1 leaves the envelope as it is: the release set (the level never
    // exceeds the held gain of 1 or more) is the set in use and the state is its own successor.
    bool AtRest() const { return aUsed_ == release_.a1 && !(1.0 > g_) && 1.0 - release_.a1 * s_ == s_; }

    // True when every step at level 1 takes the release set: the held gain is 1 or more, and stays
    // so (each step holds the envelope if it is 1 or more, else 1), and the set is a number.
    bool Releasing() const { return !(1.0 > g_) && release_.a1 == release_.a1; }

    // Steps the envelope through n samples at level 1 with the release set, writing each sample's
    // gain and setting limiting when one is below 0.98; returns true when every gain is 1. The same
    // operations as the per-sample loop: a level of 1 multiplies exactly, and the set in use is
    // switched once, at the first sample.
    bool StepQuiet(size_t n, float* gains, bool& limiting) {
        const Coefs k = release_;
        double s = s_;
        if (aUsed_ != k.a1) s = (aUsed_ + 1.0) * s / (k.a1 + 1.0);
        aUsed_ = k.a1;
        // After the envelope left its rest (an instance just opened, a loud passage ended) the
        // release takes this path on every block for seconds. With a1 at or below 0 the step
        // s -> 1 - a1 * s never decreases as s grows (each rounding keeps the order), so the states
        // of a block move one way, and with k at or above 0 so do the envelope values: when the
        // first and the last stay within kUnityGainEnvelope every one does, every gain is 1 and only
        // the states need stepping. Anything else (a NaN on the way included) steps in full below.
        if (n > 0 && k.a1 <= 0.0 && k.k >= 0.0 && k.k * s + k.b0 <= kUnityGainEnvelope) {
            // Four steps a round: each still waits for the one before, but the loop's own
            // instructions are paid a quarter as often.
            double last = s;
            size_t i = 1;
            for (; i + 4 <= n; i += 4) {
                last = 1.0 - k.a1 * last;
                last = 1.0 - k.a1 * last;
                last = 1.0 - k.a1 * last;
                last = 1.0 - k.a1 * last;
            }
            for (; i < n; ++i) last = 1.0 - k.a1 * last;
            const double env = k.k * last + k.b0;
            if (env <= kUnityGainEnvelope) {
                s_ = 1.0 - k.a1 * last;
                g_ = env >= 1.0 ? env : 1.0;
                gains[0] = 1.0f;   // a unity block is applied with its first gain alone
                ++unitySteps_;
                return true;
            }
        }
        bool unity = true;
        double env = 0.0;
        for (size_t i = 0; i < n; ++i) {
            env = k.k * s + k.b0;
            s = 1.0 - k.a1 * s;
            if (env >= 1.0) {
                gains[i] = EnvelopeGain(env);
                unity = unity && gains[i] == 1.0f;
                if (gains[i] < 0.98f) limiting = true;
            } else {
                gains[i] = 1.0f;
            }
        }
        s_ = s;
        g_ = env >= 1.0 ? env : 1.0;
        return unity;
    }

    // Writes y = in + j * (in * u - in) for every channel, four samples at a time with each lane
    // rounded as the one-sample form rounds it; u is one gain for the block or one per sample, j
    // the active switch's one value or its ramp. Returns whether a limited sample left +-25 or was
    // not a number.
    static bool Apply(const float* const* x, float* const* y, size_t n, const float* u, bool gainPerSample,
                      const float* j, bool ramps) {
        if (gainPerSample) return ramps ? ApplyLanes<true, true>(x, y, n, u, j) : ApplyLanes<true, false>(x, y, n, u, j);
        return ramps ? ApplyLanes<false, true>(x, y, n, u, j) : ApplyLanes<false, false>(x, y, n, u, j);
    }
    template <bool kGainPerSample, bool kActiveRamps>
    static bool ApplyLanes(const float* const* x, float* const* y, size_t n, const float* u, const float* j) {
        const Float4 low = Splat4(-25.0f), high = Splat4(25.0f);
        Mask4 outside = {};
        bool over = false;
        for (size_t ch = 0; ch < N; ++ch) {
            const float* in = x[ch];
            float* out = y[ch];
            size_t i = 0;
            for (; i + 4 <= n; i += 4) {
                const Float4 v = Load4(in + i);
                const Float4 limited = v * (kGainPerSample ? Load4(u + i) : Splat4(u[0]));
                Store4(out + i, v + (kActiveRamps ? Load4(j + i) : Splat4(j[0])) * (limited - v));
                outside |= ~((limited <= high) & (limited >= low));
            }
            for (; i < n; ++i) {
                const float v = in[i];
                const float limited = v * u[kGainPerSample ? i : 0];
                out[i] = v + j[kActiveRamps ? i : 0] * (limited - v);
                if (!(limited <= 25.0f && limited >= -25.0f)) over = true;
            }
        }
        return over || Any4(outside);
    }

    // The envelope runs in double precision: its pole sits within 1e-4 of 1, where single
    // precision leaves the steady state of a level at the threshold up to 0.2 % above 1, so
    // signals below the threshold would no longer pass unchanged.
    struct Coefs {
        double a1 = 0.0;
        double b0 = 0.0;
        double k = 0.0;
    };

    // Bilinear one-pole low-pass for a time of 2^v seconds.
    Coefs Coefficients(float v, double scale) const {
        const double t = std::exp2(double(v));
        const double w = std::tan(scale / (t * 1000.0 * double(sampleRate_)));
        const double b = 1.0 / (w + 1.0);
        Coefs c;
        c.a1 = (w - 1.0) * b;
        c.b0 = w * b;
        c.k = c.b0 - c.a1 * c.b0;
        return c;
    }

    static float Exp2(float v) { return std::exp2(v); }
    // The threshold's factor, worked out again only when the knob moves.
    RecalledResult<Exp2> thresholdFactor_;

    double s_ = 0.0;
    double aUsed_ = 0.0;
    double g_ = 0.0;
    uint64_t restBlocks_ = 0;
    uint64_t quietBlocks_ = 0;
    uint64_t silentBlocks_ = 0;
    uint64_t unitySteps_ = 0;
    Coefs attack_;
    Coefs release_;
};

}  // namespace qc4
