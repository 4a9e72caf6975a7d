/*
 * Turns the two crossover knobs into filter coefficients, then runs every channel's samples
 * through a tree of filters. The first crossover cuts off the low band; its remainder feeds the
 * second, which yields mid and high. Coefficients are shared by the channels, and recomputed only
 * when their knob reports a change.
 */
#include "quillcore4/filters/qc4_three_band_splitter.h"

#include <cmath>

#include "quillcore4/blocks/qc4_middle_c.h"

namespace qc4 {

template <size_t C>
float ThreeBandSplitter<C>::CrossoverHertz(float pitchVolts, float sampleRate) {
    float f = kMiddleC * std::exp2(pitchVolts);
    // With a 48 kHz rate the result stops at 23952 Hz, just short of half the rate, where the
    // tangent in Process has its pole. A NaN pitch fails both comparisons and also gives the top.
    if (f <= 20.01f) f = 2.0f;
    const float top = 0.499f * sampleRate;
    return f < top ? f : top;
}

template <size_t C>
void ThreeBandSplitter<C>::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float fs = sampleRate_;
    const bool lowMidChanged = lowMid.HasChanged();
    const bool midHighChanged = midHigh.HasChanged();
    const float c1 = lowMid.Read();
    const float c2 = midHigh.Read();
    if (lowMidChanged) crossover1.SetCoefficient(2.0f * std::tan(3.1415927f * CrossoverHertz(c1, fs) / fs));
    if (midHighChanged) {
        const float g2 = 2.0f * std::tan(3.1415927f * CrossoverHertz(c2, fs) / fs);
        crossover2.SetCoefficient(g2);
        // Must equal crossover2's coefficient, or the low band's phase would drift from that of
        // mid plus high.
        lowAllPass.SetCoefficient(g2);
    }
    if (changed_) {
        changed_ = false;
        crossover1.Clear();
        crossover2.Clear();
        lowAllPass.Clear();
    }

    for (size_t c = 0; c < C; ++c) {
        const float* x = in[c].GetSamples();
        // Stride 0 rereads the one held value for the whole block.
        const size_t stride = in[c].ReadsSingleValue() ? 0 : 1;
        float* yl = low[c].BeginWrite(n);
        float* ym = mid[c].BeginWrite(n);
        float* yh = high[c].BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            const auto bands1 = crossover1.Step(c, x[i * stride]);
            const auto bands2 = crossover2.Step(c, bands1.high);
            const auto lowParts = lowAllPass.Step(c, bands1.low);
            yl[i] = lowParts.low + lowParts.high;
            ym[i] = bands2.low;
            yh[i] = bands2.high;
        }
    }

    if (C >= 2 && in[0].IsConnected() && !in[1].IsConnected()) {
        CopyBlock(low[1], low[0], n);
        CopyBlock(mid[1], mid[0], n);
        CopyBlock(high[1], high[0], n);
    }
}

template class ThreeBandSplitter<2>;

}  // namespace qc4
