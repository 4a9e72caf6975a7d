/*
 * Smooths the squared signal through a one-pole filter sample by sample and gives its root once
 * per block. The full meter feeds two inputs to that detector, runs it, lights the LEDs from the
 * plain level, then overwrites the detector's value with the gained one. The mean square carries
 * over between blocks until a pending change clears it.
 */
#include "quillcore4/envelopes/qc4_rms.h"

#include <cmath>

#include "quillcore4/blocks/qc4_ramped_input.h"

namespace qc4 {

namespace {
constexpr float kResponseTimeTop = 2.321928f;   // the response-time knob's top, in octaves of a second
}  // namespace

void RMS::SetTime(float t) {
    tau = t;
    // Near 0 s, k = 0 and the mean square is just the latest squared sample; 0.2 s at 44100 Hz
    // gives exp(-1/8820), about 0.99989.
    k = tau <= 0.000001f ? 0.0f : std::exp(-numerator / (tau * cachedRate));
    oneMinusK = 1.0f - k;
}

void RMS::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    if (changed_) {
        changed_ = false;
        if (sampleRate_ != cachedRate) {
            // Stored first, because SetTime works from cachedRate.
            cachedRate = sampleRate_;
            SetTime(tau);
        }
        meanSquare = 0.0f;
    }
    if (responseTime.HasChanged()) {
        // A response time past the knob's top (5 s) would hold the reading for ages.
        const float t = std::exp2(outputchain::AtMost(responseTime.Read(), kResponseTimeTop));
        if (t != tau) SetTime(t);
    }

    const float* x = signal.GetSamples();
    const size_t stride = signal.ReadsSingleValue() ? 0 : 1;
    float ms = meanSquare;
    for (size_t i = 0; i < n; ++i) {
        const float s = x[i * stride];
        const float sq = s * s;
        // A decayed level snaps to 0 once the input is silent, out of denormal range.
        if (sq == 0.0f && std::fabs(ms) < 0.0000001f)
            ms = 0.0f;
        else
            ms = k * ms + oneMinusK * sq;
    }
    meanSquare = ms;
    const float r = std::sqrt(ms);
    // A NaN fails the compare and also comes out as 50.
    value.Set(r < 50.0f ? r : 50.0f);
}

template <size_t Leds>
const float FullFeaturedRMS<Leds>::kThresholds[Leds] = {0.019858221f, 0.039622355f, 0.079056986f, 0.15773942f,
                                                        0.31473148f,  0.62797183f,  1.2529684f,   2.5000005f,
                                                        4.9881563f,   9.9526796f};

template <size_t Leds>
void FullFeaturedRMS<Leds>::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;

    feed.Feed(inSignal, rms.signal, n);
    rms.Process(n);

    // Taken before the gain overwrites it: a level of 1.0 lights six LEDs at any gain.
    const float level = rms.value.value;
    for (size_t i = 0; i < Leds; ++i) outDecibelsLed[i].Set(level >= kThresholds[i] ? 10.0f : 0.0f);

    float g = std::exp2(inGain.Read());
    // The negated compare sends NaN to 0.01 too.
    g = !(g >= 0.01f) ? 0.01f : (g > 100.0f ? 100.0f : g);
    rms.value.Set(g * level);
}

template class FullFeaturedRMS<10>;

}  // namespace qc4
