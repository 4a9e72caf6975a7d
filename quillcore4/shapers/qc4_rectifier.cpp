/*
 * Adds a bias to each connected input and derives four rectified signals from it, either directly
 * or between an upsampler and four decimators. Each kind then passes its own optional DC blocker
 * and the output gain. Channels are handled one after the other, and only when both are done is a
 * missing channel filled from the other or both silenced. Filter histories persist between blocks,
 * separately for each kind and channel.
 */
#include "quillcore4/shapers/qc4_rectifier.h"

#include <cmath>

#include "quillcore4/shapers/qc4_shaper_block.h"

namespace qc4 {

using namespace rectifier;

namespace {

// The four rectified forms of x, in Kind order.
inline void Rectify(float x, float r[kKinds]) {
    // For x = -3 the four results are 3, 0, -3 and -3.
    const float a = std::fabs(x);
    r[kFullWavePositive] = a;
    r[kHalfWavePositive] = (a + x) * 0.5f;
    r[kFullWaveNegative] = -a;
    r[kHalfWaveNegative] = (x - a) * 0.5f;
}

// The negated comparison sends NaN to lo.
inline float Clamp(float v, float lo, float hi) { return !(v >= lo) ? lo : (v > hi ? hi : v); }

}  // namespace

template <size_t C>
OutputBuffer& Rectifier<C>::Output(size_t kind, size_t channel) {
    // Maps a kind index to its named array so that Process can loop over the kinds; the default
    // case is the half-wave negative output.
    switch (kind) {
    case kFullWavePositive: return outFullWavePos[channel];
    case kHalfWavePositive: return outHalfWavePos[channel];
    case kFullWaveNegative: return outFullWaveNeg[channel];
    default: return outHalfWaveNeg[channel];
    }
}

template <size_t C>
void Rectifier<C>::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;

    const RampReading bias = ReadRamp(inBias);
    // Both ends are limited before the ramp is built, so every value between them stays within
    // +-20 too.
    const float biasStart = Clamp(bias.start, -20.0f, 20.0f);
    const float biasEnd = Clamp(bias.end, -20.0f, 20.0f);

    const bool hq = ReadSwitch(inHighQuality).on;
    DriveLed(outHighQualityLed, hq);

    const SwitchReading ac = ReadSwitch(inACCoupling);
    if (ac.changed)
        for (DCBlocker& b : dcBlockers_) b.Set(sampleRate_);
    // A second drive: switched off, this LED fades twice as fast as the other shapers' LEDs.
    DriveLed(outHighQualityLed, hq);

    const RampReading gain = ReadRamp(inOutputGain);

    float scratch[kMaxBlockSize];
    bool processed[C] = {};
    for (size_t c = 0; c < C; ++c) {
        if (!inAudio[c].IsConnected()) {
            // Drops the old offset, so a wire plugged in later does not start from it.
            for (DCBlocker& b : dcBlockers_) b.ClearChannel(c);
            continue;
        }
        processed[c] = true;
        const float* x = shaper::InputSamples(inAudio[c], n, scratch);
        float* y[kKinds];
        for (size_t k = 0; k < kKinds; ++k) y[k] = Output(k, c).BeginWrite(n);

        float biased[kMaxBlockSize];
        LinearRamp b(biasStart, biasEnd, n);
        for (size_t i = 0; i < n; ++i) biased[i] = x[i] + b.Next();
        float r[kKinds][kMaxBlockSize];
        if (hq) {
            // Rectified at four times the rate, each kind decimated by its own stage.
            float up[4 * kMaxBlockSize];
            float kinds[kKinds][4 * kMaxBlockSize];
            // Rectifying makes a sharp corner with harmonics far above the input's; at four times
            // the rate the decimators can remove many of them before they alias.
            oversamplers_[0].UpsampleBlock(c, biased, n, up);
            for (size_t j = 0; j < 4 * n; ++j) {
                float q[kKinds];
                Rectify(up[j], q);
                for (size_t k = 0; k < kKinds; ++k) kinds[k][j] = q[k];
            }
            // The decimators keep history, so kinds sharing one would mix their signals.
            for (size_t k = 0; k < kKinds; ++k) oversamplers_[1 + k].DownsampleBlock(c, kinds[k], n, r[k]);
        } else {
            for (size_t i = 0; i < n; ++i) {
                float q[kKinds];
                Rectify(biased[i], q);
                for (size_t k = 0; k < kKinds; ++k) r[k][i] = q[k];
            }
        }
        for (size_t k = 0; k < kKinds; ++k) {
            // A new ramp for each kind gives all four the same gain curve; a shared one would run
            // on from the previous kind. Knob value 5 is unity.
            LinearRamp g(0.2f * gain.start, 0.2f * gain.end, n);
            // Blocking DC ahead of the gain keeps gain moves out of the blocker's history.
            if (ac.on)
                for (size_t i = 0; i < n; ++i) y[k][i] = dcBlockers_[k].Process(c, r[k][i]) * g.Next();
            else
                for (size_t i = 0; i < n; ++i) y[k][i] = r[k][i] * g.Next();
        }
    }

    // Exactly one channel was processed. C is 2, so 1 - from names the other, whose outputs have
    // not been written in this block.
    if (processed[0] != processed[1]) {
        // The rectifier normals in either direction.
        const size_t from = processed[0] ? 0 : 1;
        for (size_t k = 0; k < kKinds; ++k) CopyBlock(Output(k, 1 - from), Output(k, from), n);
    } else if (!processed[0]) {
        for (size_t k = 0; k < kKinds; ++k)
            for (size_t c = 0; c < C; ++c) shaper::SilenceOnce(Output(k, c));
    }
}

template class Rectifier<2>;

}  // namespace qc4
