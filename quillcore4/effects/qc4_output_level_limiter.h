// Peak limiter over N channels: a one-pole envelope of the largest absolute sample relative to the
// threshold, with separate attack and release, turned into a gain just short of its inverse and
// applied to every channel. The active input crossfades between the input and the limited signal.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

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
        const float c = std::exp2(threshold.Read());
        const float q = c > 1.0f ? 0.04f : 0.04f / c;

        const float* x[N];
        float* y[N];
        for (size_t ch = 0; ch < N; ++ch) {
            x[ch] = inputs[ch].GetSamples();
            y[ch] = outputs[ch].BeginWrite(n);
        }

        if (attack.HasChanged()) attack_ = Coefficients(attack.Read(), 141.37167);
        if (release.HasChanged()) release_ = Coefficients(release.Read(), 678.58405);

        if (changed_) {
            changed_ = false;
            s_ = 0.0;
            aUsed_ = 0.0;
            g_ = 1.0;
        }

        bool limiting = false;
        bool over = false;
        if (n > 0) {
            // At rest every sample computes the same envelope and gain: worked out once.
            const bool rest = AtRest(x, n, q);
            if (rest) ++restBlocks_;
            const float restGain = rest ? EnvelopeGain(release_.k * s_ + release_.b0) : 1.0f;
            float j = j0;
            const float jStep = (j1 - j0) / float(n);
            for (size_t i = 0; i < n; ++i) {
                float u = restGain;
                if (!rest) {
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
                    u = EnvelopeGain(env);
                }

                for (size_t ch = 0; ch < N; ++ch) {
                    const float in = x[ch][i];
                    const float limited = in * u;
                    y[ch][i] = in + j * (limited - in);
                    if (!(limited <= 25.0f && limited >= -25.0f)) over = true;
                }
                if (u < 0.98f) limiting = true;
                j += jStep;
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

private:
    // The gain for an envelope value; an envelope at or above 1 becomes the level to beat.
    float EnvelopeGain(double env) {
        if (env >= 1.0) {
            g_ = env;
            return env != 1.0 ? float(std::pow(env, -0.984375)) : 1.0f;
        }
        g_ = 1.0;
        return 1.0f;
    }

    // True when the block cannot move the envelope: no finite sample takes the level above 1, so
    // every sample steps the release set (the level never exceeds the held gain of 1 or more), which
    // is the set in use, from a state that is its own successor at level 1.
    bool AtRest(const float* const* x, size_t n, float q) const {
        if (!shortcutRest || aUsed_ != release_.a1 || 1.0 > g_ || 1.0 - release_.a1 * s_ != s_) return false;
        for (size_t ch = 0; ch < N; ++ch)
            for (size_t i = 0; i < n; ++i) {
                const float a = std::fabs(x[ch][i]);
                if (a <= std::numeric_limits<float>::max() && q * a > 1.0f) return false;
            }
        return true;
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

    double s_ = 0.0;
    double aUsed_ = 0.0;
    double g_ = 0.0;
    uint64_t restBlocks_ = 0;
    Coefs attack_;
    Coefs release_;
};

}  // namespace qc4
