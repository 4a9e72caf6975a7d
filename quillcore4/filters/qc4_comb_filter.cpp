/*
 * Mixes each input with a copy of itself one pitch period late, then applies the trim and the soft
 * clip. Process turns the controls into a delay time and loop amount, runs the embedded delay
 * line, and only then mixes from that line's output. The line reads this filter's inputs by
 * forwarding, so both work on the same samples.
 */
#include "quillcore4/filters/qc4_comb_filter.h"

#include <cmath>

#include "quillcore4/blocks/qc4_ramped_input.h"

namespace qc4 {

namespace combfilter {

Topology TopologyOf(float value) {
    float v = value;
    if (!(v >= -16777216.0f)) v = -16777216.0f;   // a NaN is the feed-forward comb
    if (v > 16777216.0f) v = 16777216.0f;
    // 0.5 rounds to 1 and selects feedback, while 1.5 rounds to 2 and falls back to feed-forward.
    return std::round(v) == 1.0f ? kFeedback : kFeedForward;
}

float SoftClip(float y) {
    constexpr float kUpperKnee = 10.0f, kUpperAsymptote = 20.0f;
    constexpr float kLowerKnee = -10.0f, kLowerAsymptote = -20.0f;
    constexpr float kScale = 100.0f, kPoleOffset = 0.0f;
    // At y = 10 this gives 20 - 10 = 10, so the curve joins without a jump; y = 20 gives 15.
    if (y > kUpperKnee) return kUpperAsymptote + kScale / (kPoleOffset - y);
    if (y < kLowerKnee) return kLowerAsymptote + kScale / (kPoleOffset - y);
    return y;
}

namespace {

float Unit(float v) {
    if (!(v >= -1.0f)) return -1.0f;
    return v > 1.0f ? 1.0f : v;
}

}  // namespace

}  // namespace combfilter

template <size_t C>
CombFilter<C>::CombFilter(float sampleRate) : ModuleBase(sampleRate), delay(this) {
    for (size_t c = 0; c < C; ++c) delay.inSignal[c].forward = &in[c];
    delay.filterExternalFeedback = 1;
    delay.allowNegativeFeedback = 1;
    delay.resonatorTuning = 1;
    delay.lowPassAlwaysOn = 0;
    // 22 kHz: through the resonator remap a gentle low-pass stays in the loop below 60 kHz.
    delay.inLowPassCutoff.value = 6.393856f;
}

template <size_t C>
void CombFilter<C>::Process(size_t n) {
    using namespace combfilter;
    // An empty block must leave before the ramp steps divide by n.
    if (n == 0) return;
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float F = frequency.Read();
    const float Ff = frequencyFine.Read();
    // One period of kMiddleC x 2^(F + Ff / 60) Hz.
    delay.inDelayTime.value = std::log2(std::exp2(-(Ff * 0.016666668f) - F) * 0.003822256f);
    // The default amount 2.5 makes a loop feedback of 0.5, handed over as 5. Feed-forward sends 0,
    // so the amount then acts only in the mix below.
    const float feedback = TopologyOf(topology.Read()) == kFeedback ? amount.Peek() * 0.2f : 0.0f;
    delay.inFeedbackAmount.value = 10.0f * feedback;
    delay.Process(n);

    float amountStart, trimStart;
    const float amountNow = outputchain::ReadRamped(amount, amountStart);
    const float m0 = Unit(0.2f * amountStart);
    const float mStep = (Unit(0.2f * amountNow) - m0) / float(n);
    // A trim modulated past its knob's top (10 times) adds no more.
    const float trimNow = outputchain::ReadRampedAtMost(outputTrim, trimStart, outputchain::kTenfoldOctaves);
    // The ramp is linear in gain, not in octaves: a trim going from 0 to 1 passes gain 1.5
    // halfway.
    const float t0 = std::exp2(trimStart);
    const float tStep = (std::exp2(trimNow) - t0) / float(n);

    for (size_t c = 0; c < C; ++c) {
        const float* d = delay.outDelayedSignal[c].Last()->samples;
        const float* x = in[c].GetSamples();
        const size_t xs = in[c].ReadsSingleValue() ? 0 : 1;
        float* y = out[c].BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            const float m = m0 + float(i) * mStep;
            const float t = t0 + float(i) * tStep;
            y[i] = SoftClip((d[i] * m + x[i * xs]) * t);
        }
    }
    // A lone first input feeds both outputs, replacing what the loop wrote for the second channel.
    if (C >= 2 && in[0].IsConnected() && !in[1].IsConnected()) CopyBlock(out[1], out[0], n);
}

template class CombFilter<2>;

}  // namespace qc4
