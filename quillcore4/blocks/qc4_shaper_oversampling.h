// Pieces shared by the wave shapers and the saturator: the 4x oversampling stage, the 5 Hz DC
// blocker, the trapezoidal one-pole low-pass, the hyperbolic soft clipper and the per-block
// reading of switches, ramps and LEDs. Value members only: nothing here allocates or is virtual.
#pragma once

#include <cmath>
#include <cstddef>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float8.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

// Four-times interpolation and decimation for the two channels of a shaper. Both filters are
// 28-tap symmetric FIRs; only the phases that are kept are ever computed. Their taps are fixed, and
// so is what they let through from the base-rate Nyquist up, relative to DC: -31.6 dB at worst
// when decimating, -32.9 dB when interpolating. A shaper's aliases fall that far below the
// harmonics that cause them, not further. The block forms work four lanes at a time (eight where
// the processor has AVX) and give the per-sample forms' bits.
class Oversampler4x {
public:
    static constexpr size_t kChannels = 2;
    static constexpr size_t kTaps = 28;
    static constexpr size_t kUpHistory = 6;     // base-rate inputs, stored x 4, newest first
    static constexpr size_t kDownHistory = 24;  // oversampled samples, oldest first

    static const float kInterpolationTaps[kTaps];
    static const float kDecimationTaps[kTaps];

    void Clear();

    // Four oversampled samples of one base-rate sample, in time order.
    void Upsample(size_t channel, float x, float out[4]);
    // One base-rate sample from four oversampled ones (in[3] the newest).
    float Downsample(size_t channel, const float in[4]);

    // Block forms, identical in result to the per-sample ones: n inputs to 4n outputs and back.
    void UpsampleBlock(size_t channel, const float* in, size_t n, float* out);
    void DownsampleBlock(size_t channel, const float* in, size_t n, float* out);

    const float* UpHistory(size_t channel) const { return up_[channel]; }
    const float* DownHistory(size_t channel) const { return down_[channel]; }

    // The block forms run eight lanes at a time where the processor can; tests turn it off to
    // compare against the four-lane forms.
    bool wideLanes = WideLanesAvailable();

private:
    float up_[kChannels][kUpHistory] = {};
    float down_[kChannels][kDownHistory] = {};
};

// Sixteen-times oversampling by two stages in cascade; each stage keeps its own histories.
void Upsample16x(Oversampler4x& first, Oversampler4x& second, size_t channel, float x, float out[16]);
float Downsample16x(Oversampler4x& first, Oversampler4x& second, size_t channel, const float in[16]);

// First-order high-pass at 5 Hz by the bilinear transform (no prewarping).
struct DCBlocker {
    static constexpr size_t kChannels = 2;

    float a = 0.0f;
    float b = 0.0f;
    float x1[kChannels] = {};
    float y1[kChannels] = {};

    // Takes the base sample rate; also forgets both channels' history.
    void Set(float sampleRate) {
        const float w = 15.7079639f / sampleRate;
        a = 1.0f / (w + 1.0f);
        b = (w - 1.0f) * a;
        for (size_t c = 0; c < kChannels; ++c) ClearChannel(c);
    }
    void ClearChannel(size_t channel) {
        x1[channel] = 0.0f;
        y1[channel] = 0.0f;
    }
    float Process(size_t channel, float x) {
        // The constant keeps a decaying output out of denormal numbers.
        const float y = a * (x - x1[channel]) - b * y1[channel] + 1e-22f;
        x1[channel] = x;
        y1[channel] = y;
        return y;
    }
    /// Process on each of y[0] .. y[n - 1] in place, the memory held in registers meanwhile.
    void ProcessBlock(size_t channel, float* y, size_t n) {
        float px = x1[channel], py = y1[channel];
        const float ca = a, cb = b;
        for (size_t i = 0; i < n; ++i) {
            const float x = y[i];
            py = ca * (x - px) - cb * py + 1e-22f;
            px = x;
            y[i] = py;
        }
        x1[channel] = px;
        y1[channel] = py;
    }
    /// ProcessBlock on the channels whose y is not null; two of them run side by side in two
    /// lanes, each lane the one-channel arithmetic, so that each waits on its own memory only.
    void ProcessChannels(float* const (&y)[kChannels], size_t n) {
        if (!y[0] || !y[1]) {
            for (size_t c = 0; c < kChannels; ++c)
                if (y[c]) ProcessBlock(c, y[c], n);
            return;
        }
        Float4 px = {x1[0], x1[1], 0.0f, 0.0f}, py = {y1[0], y1[1], 0.0f, 0.0f};
        const Float4 ca = Splat4(a), cb = Splat4(b), guard = Splat4(1e-22f);
        float* left = y[0];
        float* right = y[1];
        for (size_t i = 0; i < n; ++i) {
            const Float4 x = {left[i], right[i], 0.0f, 0.0f};
            py = ca * (x - px) - cb * py + guard;
            px = x;
            left[i] = py[0];
            right[i] = py[1];
        }
        for (size_t c = 0; c < kChannels; ++c) {
            x1[c] = px[c];
            y1[c] = py[c];
        }
    }
};

// Trapezoidal (zero-delay-feedback) one-pole low-pass.
struct OnePoleLowPass {
    static constexpr size_t kChannels = 2;

    float r = 0.5f;
    float s[kChannels] = {};

    void Set(float cutoff, float sampleRate) {
        const float limit = 0.499f * sampleRate;
        if (!(cutoff <= limit)) cutoff = limit;
        r = 2.0f * std::tan(3.1415927f * cutoff / sampleRate);
    }
    // Callers add 1e-22 to x first.
    float Process(size_t channel, float x) {
        const float t = r * 0.5f;
        const float y = (t * x + s[channel]) / (t + 1.0f);
        s[channel] = s[channel] + (x - y) * r;
        return y;
    }
    void Clear() {
        for (float& v : s) v = 0.0f;
    }
};

// Straight line between the thresholds, hyperbolas beyond that meet it with slope 1 and tend
// to +-10.
struct HyperbolicSoftClipper {
    float upper = 8.0f;
    float upperNumerator = 4.0f;
    float upperPole = 6.0f;
    float upperAsymptote = 10.0f;
    float lower = -8.0f;
    float lowerNumerator = 4.0f;
    float lowerPole = -6.0f;
    float lowerAsymptote = -10.0f;

    float Apply(float v) const {
        if (v > upper) return upperNumerator / (upperPole - v) + upperAsymptote;
        if (v < lower) return lowerNumerator / (lowerPole - v) + lowerAsymptote;
        return v;
    }
    /// Apply on each of d[0] .. d[count - 1], four at a time.
    void ApplyBlock(float* d, size_t count) const;
};

// A switch read once per block: on at 2 V or more; changed when flagged (reset, new wire) or
// when its value moved since the last block. Records the current value.
struct SwitchReading {
    bool on;
    bool wasOn;
    bool changed;
};
inline SwitchReading ReadSwitch(InputVar& v) {
    const bool changed = v.HasChanged();
    const float previous = v.lastValue;
    const float current = v.Read();
    return {current >= 2.0f, previous >= 2.0f, changed};
}

// Start and end of a value ramped across a block; records the current value.
struct RampReading {
    float start;
    float end;
};
inline RampReading ReadRamp(InputVar& v) {
    const bool flagged = v.changedMark != 0.0f;
    const float previous = v.lastValue;
    const float current = v.Read();
    const bool cameBack = previous <= -90000.0f && current > -90000.0f;
    return {(flagged || cameBack) ? current : previous, current};
}

// LED drive of the shapers: 10 while lit, else the 0.996 decay.
inline void DriveLed(OutputLed& led, bool lit) { led.Set(lit ? 10.0f : 0.0f); }

// A linear per-sample ramp: sample i uses start + i x step, the step added after each sample.
struct LinearRamp {
    float value;
    float step;
    LinearRamp(float start, float end, size_t samples)
        : value(start), step(samples ? (end - start) / float(samples) : 0.0f) {}
    float Next() {
        const float v = value;
        value += step;
        return v;
    }
    /// True when every later Next gives the current value's bits: the step leaves it standing.
    bool Stands() const { return FloatBits(value + step) == FloatBits(value); }
    /// The next `count` values into v, as `count` calls of Next would give them.
    void Fill(float* v, size_t count) {
        if (count == 0) return;
        // Locals: v may alias nothing of ours, but the compiler cannot know that.
        float x = value;
        const float s = step;
        size_t i = 0;
        if (s == 0.0f) {
            // Adding zero changes nothing but the sign of a -0 start, and only on the first add.
            v[i++] = x;
            x += s;
        } else {
            // Once an add leaves the value where it was (a step below half its ulp), every later
            // add does too: the rest is that value. Equal after a non-zero step means the same bits.
            for (; i < count; ++i) {
                v[i] = x;
                const float next = x + s;
                if (next == x) {
                    ++i;
                    break;
                }
                x = next;
            }
        }
        const Float4 x4 = Splat4(x);
        for (; i + 4 <= count; i += 4) Store4(v + i, x4);
        for (; i < count; ++i) v[i] = x;
        value = x;
    }
};

/// d[i] = (d[i] x gain[i] + bias[i]) x factor[i]: the drive of the shapers, four samples at a time.
void DriveBlock(float* d, const float* gain, const float* bias, const float* factor, size_t count);

}  // namespace qc4
