/*
 * Turns each input into a held, quantized and optionally high-passed signal and blends it with the
 * gained dry input. Knobs and ramps are read once, ahead of the channel loop, so both channels
 * share one rate, bit depth, bias and set of gains. The hold and filter state is kept per channel,
 * copied to locals for the sample loop and written back after it, so a hold or filter tail runs on
 * across blocks.
 */
#include "quillcore4/shapers/qc4_crusher.h"

#include <cmath>

#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_shaper_oversampling.h"

namespace qc4 {

namespace crusher {

// 5 gives n = 8 and so 9 bits; 10 gives n = 16, past the limit, and so 16.
int BitCount(float bitcrush) {
    const double n = 1.6 * double(bitcrush);
    // The negated test also catches NaN, and both limits come before the cast, so no out-of-range
    // value reaches int.
    if (!(n >= 0.0)) return 1;
    if (n > 15.0) return 16;
    return int(std::floor(n)) + 1;
}

}  // namespace crusher

namespace {
inline float Clamp(float v, float lo, float hi) { return !(v >= lo) ? lo : (v > hi ? hi : v); }
}  // namespace

template <size_t C>
void Crusher<C>::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float fs = sampleRate_;

    if (inACCoupling.HasChanged()) {
        // One-pole high-pass with its corner at 0.25 Hz.
        const float w = 1.5707964f / fs;
        c_ = 1.0f / (w + 1.0f);
        d_ = (w - 1.0f) * c_;
        for (size_t ch = 0; ch < C; ++ch) x1_[ch] = y1_[ch] = 0.0f;
    }

    const float bias = inCrushBias.Read();
    const float rate = kMiddleC * std::exp2(inDownsamplingRate.Read());
    const bool ac = inACCoupling.Read() >= 2.0f;
    const int bits = crusher::BitCount(inBitcrush.Read());
    const bool quantize = bits <= 15;
    const float levels = std::ldexp(1.0f, bits);
    // Near the middle a value would round up or down by a hair; this zone decides it up.
    const float deadZone = 0.5f / levels > 0.00012207031f ? 10.0f * 0.00012207031f : 5.0f / levels;
    // The default of 44100 Hz lies above kFullRate, so it never holds, even at a 96 kHz sample
    // rate.
    const bool hold = rate < fs && rate <= crusher::kFullRate;
    const float holdLength = fs / rate;

    const RampReading mix = ReadRamp(inMix);
    const RampReading inGain = ReadRamp(inInputGain);
    const RampReading outGain = ReadRamp(inOutputGain);
    const float mixStart = Clamp(0.1f * mix.start, 0.0f, 1.0f);
    const float mixEnd = Clamp(0.1f * mix.end, 0.0f, 1.0f);
    const float nf = float(n);
    const float mixStep = (mixEnd - mixStart) / nf;
    const float inStart = 0.2f * inGain.start;
    const float inStep = (0.2f * inGain.end - inStart) / nf;
    const float outStart = 0.2f * outGain.start;
    const float outStep = (0.2f * outGain.end - outStart) / nf;

    bool anyClip = false;
    for (size_t ch = 0; ch < C; ++ch) {
        // Skipping the channel leaves its held value, counter and filter history as they were.
        if (!inAudio[ch].IsConnected()) {
            outAudio[ch].WriteSilence(n > kMaxBlockSize ? n : kMaxBlockSize);
            outInputClipLed[ch].Set(0.0f);
            continue;
        }
        const float* in = inAudio[ch].GetSamples();
        const size_t stride = inAudio[ch].ReadsSingleValue() ? 0 : 1;
        float* y = outAudio[ch].BeginWrite(n);
        bool clip = false;
        float held = held_[ch];
        float counter = holdCounter_[ch];
        float x1 = x1_[ch];
        float y1 = y1_[ch];
        for (size_t j = 0; j < n; ++j) {
            const float fj = float(j);
            const float x = in[j * stride] * (inStart + fj * inStep);
            if (hold) {
                // Adding the length instead of assigning it carries the fraction: at 2.5 samples
                // per hold, new values are taken at samples 0, 3, 5 and 8.
                if (counter <= 0.0f) {
                    held = x;
                    counter += holdLength;
                }
                counter -= 1.0f;
            } else {
                held = x;
            }
            float l = held - bias;
            if (quantize) {
                clip = clip || std::fabs(l) > 5.0f;
                const float u = std::fabs(l) < deadZone ? 0.5f : 0.1f * l + 0.5f;
                // With 2 bits, l = 1 gives u = 0.6, q = 2 and 1.67 V. At l = 5, q is 4, one past
                // the top code, and the outer clamp brings 8.33 back to 5.
                const float q = std::floor(Clamp(u, 0.0f, 1.0f) * levels);
                l = Clamp(10.0f * q / (levels - 1.0f) - 5.0f, -5.0f, 5.0f) + bias;
            } else {
                l = held;
            }
            float h = l;
            if (ac) {
                // The tiny constant keeps a decaying y1 out of the slow denormal range.
                h = c_ * (l - x1) - d_ * y1 + 1e-22f;
                x1 = l;
                y1 = h;
            }
            const float m = mixStart + fj * mixStep;
            // Output gain scales the wet part only; the dry part carries just the input gain.
            y[j] = x * (1.0f - m) + h * (outStart + fj * outStep) * m;
        }
        held_[ch] = held;
        holdCounter_[ch] = counter;
        x1_[ch] = x1;
        y1_[ch] = y1;
        outInputClipLed[ch].Set(clip ? 10.0f : 0.0f);
        anyClip = anyClip || clip;
    }

    // Only channel 0 feeds channel 1, replacing the silence written above; the reverse case stays
    // silent.
    if (inAudio[0].IsConnected() && !inAudio[1].IsConnected()) CopyBlock(outAudio[1], outAudio[0], n);

    outUnifiedInputClipLed.Set(anyClip ? 10.0f : 0.0f);
    outACCouplingLed.Set(ac ? 10.0f : 0.0f);
}

template class Crusher<2>;

}  // namespace qc4
