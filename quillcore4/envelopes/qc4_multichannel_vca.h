// Voltage-controlled amplifier over several channels sharing one gain: a bias plus two audio-rate
// amplitude inputs, scaled exponentially and by a velocity curve, in unipolar, bipolar or ring mode.
#pragma once

#include <cmath>
#include <cstddef>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace vca {

// Gain of a velocity value in volts: 1 at 0 V, quadratic above -4.206 V, exponential below.
inline float VelocityGain(float v) {
    if (v <= -20.0f) return 3.51095e-17f;
    const float g = 12.6f * v + 64.0f;
    if (g >= 11.0f) return g * g / 4096.0f;
    return std::exp2(3.1392221f * v + 8.1235285f);
}

// One-pole smoothing of an amplitude input; a time of 0 passes it through.
struct Smoother {
    float k = 1.0f;
    float sampleRate = 0.0f;
    float time = 0.001f;
    float state = 0.0f;
    float a = 1.0f;
    float b = 0.0f;

    void Compute() {
        if (time <= 1e-6f) {
            b = 0.0f;
            a = 1.0f;
        } else {
            b = std::exp(-k / (time * sampleRate));
            a = 1.0f - b;
        }
    }
    float Step(float x) {
        if (x != 0.0f || std::fabs(state) >= 1e-7f)
            state = a * x + b * state;
        else
            state = 0.0f;
        return state;
    }
};

// True when the input's block is known to be all zeros without looking at the samples.
inline bool KnownSilent(const InputBuffer& input, size_t n) { return hybrid::IsSilent(input, n); }

// Whether the input delivers one value for the whole block.
inline bool SingleValue(const InputBuffer& input) {
    if (input.ReadsSingleValue()) return true;
    const InputBuffer* in = input.Last();
    return !in->direct && in->currentSource->Last()->frames == 1;
}

}  // namespace vca

template <size_t C>
class MultiChannelVCA : public ModuleBase {
public:
    enum Mode : int { kUnipolar = 0, kBipolar = 1, kRing = 2 };

    explicit MultiChannelVCA(float sampleRate) : ModuleBase(sampleRate) {
        for (OutputBuffer& o : outputs) o.flag = true;
        for (vca::Smoother& s : smoothers) {
            s.sampleRate = sampleRate;
            s.Compute();
        }
    }
    void OnSampleRateChanged() override {}

    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;

        float bp, ep, vp;
        const float bn = outputchain::ReadRamped(bias, bp);
        float m = mode.Peek();
        if (!(m >= 0.0f)) m = 0.0f;
        if (m > 2.0f) m = 2.0f;
        const int md = int(std::floor(m + 0.5f));
        const bool modeChanged = mode.HasChanged();
        mode.Read();

        if (changed_) {
            changed_ = false;
            for (vca::Smoother& s : smoothers) {
                if (s.sampleRate != sampleRate_) {
                    s.sampleRate = sampleRate_;
                    s.Compute();
                }
                s.state = 0.0f;
            }
        }

        for (int k = 0; k < 3; ++k) modeLeds[k].Set(md == k ? 10.0f : 0.0f);

        const float scale = md == kUnipolar ? 0.1f : 0.2f;
        const float lo = md == kUnipolar ? 0.0f : -50.0f;
        const float hi = 50.0f;

        if (modeChanged) {
            // Ring mode multiplies sample by sample, without the 1 ms smoothing.
            const float t = md == kRing ? 0.0f : 0.001f;
            for (vca::Smoother& s : smoothers) {
                if (s.time == t) continue;
                s.time = t;
                s.Compute();
            }
        }

        const float en = outputchain::ReadRamped(exponential, ep);
        const float vn = outputchain::ReadRamped(velocity, vp);

        const bool gainZero = vca::KnownSilent(amplitudes[0], n) && vca::KnownSilent(amplitudes[1], n) &&
                              smoothers[0].state == 0.0f && smoothers[1].state == 0.0f && bp == 0.0f && bn == 0.0f;
        bool signalsSilent = true;
        for (const HybridInputBuffer& s : signals) signalsSilent = signalsSilent && vca::KnownSilent(s, n);
        if (gainZero || signalsSilent) {
            for (OutputBuffer& o : outputs) WriteSilentBlock(o, n);
            return;
        }

        bool anyReader = false;
        for (OutputBuffer& o : outputs) anyReader = anyReader || o.Last()->readers != 0;
        const float* amp1 = amplitudes[0].GetSamples();
        const float* amp2 = amplitudes[1].GetSamples();
        const float* x[C];
        for (size_t c = 0; c < C; ++c) x[c] = signals[c].GetSamples();

        if (!anyReader) {
            // Nobody reads the audio: one value per block, without smoothing or ramps.
            const float g = Limit(scale * std::exp2(en) * vca::VelocityGain(vn) * (bn + amp1[0] + amp2[0]), lo, hi);
            for (size_t c = 0; c < C; ++c) WriteSingleValue(outputs[c], Limit(x[c][0] * g, -100.0f, 100.0f));
            return;
        }
        if (n == 0) return;

        const size_t a1Stride = vca::SingleValue(amplitudes[0]) ? 0 : 1;
        const size_t a2Stride = vca::SingleValue(amplitudes[1]) ? 0 : 1;
        size_t xStride[C];
        float* y[C];
        bool audioRate[C];
        for (size_t c = 0; c < C; ++c) {
            xStride[c] = vca::SingleValue(signals[c]) ? 0 : 1;
            audioRate[c] = outputs[c].Last()->readers != 0;
            y[c] = audioRate[c] ? outputs[c].BeginWrite(n) : outputs[c].Last()->samples;
        }

        const bool ring = md == kRing;
        const float fn = float(n);
        // Exponential and velocity factors are only recomputed while they move.
        const bool expRamps = !ring && ep != en;
        const bool velRamps = !ring && vp != vn;
        float expFactor = std::exp2(en);
        float velFactor = vca::VelocityGain(vn);

        // A bias standing at one finite value adds fi * (+0) / fn = +0 on every sample.
        const bool biasRamps = !(bp == bn && std::isfinite(bp) && shortcutSteadyBias);
        const float biasAtRest = bp + 0.0f;
        size_t audioChannels[C];
        size_t audioCount = 0;
        for (size_t c = 0; c < C; ++c)
            if (audioRate[c]) audioChannels[audioCount++] = c;

        // With one amplitude value per block and no ramp, the gain only moves through the
        // smoothers: once a step leaves both exactly as they were, every later step would too.
        const bool steadyAmplitudes = (a1Stride == 0 || hybrid::IsKnownZeroBlock(amplitudes[0], n)) &&
                                      (a2Stride == 0 || hybrid::IsKnownZeroBlock(amplitudes[1], n));
        const bool steadyGain = !biasRamps && !expRamps && !velRamps && steadyAmplitudes;
        float g = 0.0f;
        size_t i = 0;
        while (i < n) {
            const float fi = float(i);
            const uint32_t before1 = FloatBits(smoothers[0].state), before2 = FloatBits(smoothers[1].state);
            const float s1 = smoothers[0].Step(amp1[i * a1Stride]);
            const float s2 = smoothers[1].Step(amp2[i * a2Stride]);
            const float b = biasRamps ? bp + fi * (bn - bp) / fn : biasAtRest;
            if (expRamps) expFactor = std::exp2(ep + fi * (en - ep) / fn);
            if (velRamps) velFactor = vca::VelocityGain(vp + fi * (vn - vp) / fn);
            g = Limit(scale * expFactor * velFactor * (s1 + b + s2), lo, hi);
            for (size_t a = 0; a < audioCount; ++a) {
                const size_t c = audioChannels[a];
                y[c][i] = Limit(x[c][i * xStride[c]] * g, -100.0f, 100.0f);
            }
            ++i;
            if (steadyGain && shortcutSteadyGain && FloatBits(s1) == before1 && FloatBits(s2) == before2) break;
        }
        for (size_t a = 0; a < audioCount && i < n; ++a) {
            const size_t c = audioChannels[a];
            ScaleLimited(x[c], xStride[c], g, y[c], i, n);
        }
        // An output without reader keeps only its last value.
        for (size_t c = 0; c < C; ++c) {
            if (audioRate[c]) continue;
            y[c][0] = Limit(x[c][(n - 1) * xStride[c]] * g, -100.0f, 100.0f);
            MarkSingleValue(outputs[c]);
        }
    }

    HybridInputBuffer amplitudes[2];
    InputVar bias{this, 0.0f};
    InputVar exponential{this, 0.0f};
    InputVar velocity{this, 0.0f};
    InputVar mode{this, 0.0f};
    HybridInputBuffer signals[C];
    OutputBuffer outputs[C];
    OutputLed modeLeds[3];
    vca::Smoother smoothers[2];
    // Off: a bias at rest is ramped sample by sample like a moving one (for tests).
    bool shortcutSteadyBias = true;
    // Off: the gain is worked out on every sample even once it stands still (for tests).
    bool shortcutSteadyGain = true;

private:
    static float Limit(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
    // y[i] = Limit(x[i] * g, -100, 100) for samples begin .. n-1, four at a time where it can.
    static void ScaleLimited(const float* x, size_t stride, float g, float* y, size_t begin, size_t n) {
        size_t i = begin;
        if (stride == 1) {
            const Float4 gain = Splat4(g), low = Splat4(-100.0f), high = Splat4(100.0f);
            for (; i + 4 <= n; i += 4) {
                const Float4 v = Load4(x + i) * gain;
                Store4(y + i, Select4(v < low, low, Select4(v > high, high, v)));
            }
        }
        for (; i < n; ++i) y[i] = Limit(x[i * stride] * g, -100.0f, 100.0f);
    }

    static void WriteSilentBlock(OutputBuffer& o, size_t n) { hybrid::WriteSilentBlock(o, n); }
    static void WriteSingleValue(OutputBuffer& o, float v) {
        OutputBuffer* b = o.Last();
        b->samples[0] = v;
        MarkSingleValue(o);
    }
    static void MarkSingleValue(OutputBuffer& o) {
        OutputBuffer* b = o.Last();
        b->frames = 1;
        b->knownZeroFrames = 0;
    }
};

}  // namespace qc4
