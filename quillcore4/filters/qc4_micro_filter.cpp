/*
 * A two-channel filter of one- or two-pole trapezoidal sections, whose response (low-pass,
 * high-pass, band-pass, notch or all-pass) is fixed at compile time. Once per block, Process turns
 * the controls into G and k, then picks a Run specialisation by slope for each connected channel.
 * Run filters, limits and scales the samples, and carries the channel's integrator states into the
 * next block.
 */
#include "quillcore4/filters/qc4_micro_filter.h"

#include <cmath>

#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"

namespace qc4 {

namespace microfilter {

float FmCeiling(float sampleRate) {
    // 22 kHz is below half the rate only above 44 kHz; below that the tangent would turn over.
    const float limit = 0.499f * sampleRate;
    return limit < 22000.0f ? limit : 22000.0f;
}

}  // namespace microfilter

template <size_t C, int M>
void MicroFilter<C, M>::Process(size_t n) {
    using namespace microfilter;
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float rate = sampleRate_;

    // A set changed_ counts as a slope change for one block, so the coefficients are worked out
    // again and the states cleared.
    bool slopeChanged = slope.HasChanged();
    if (!slopeChanged) slopeChanged = changed_;
    changed_ = false;
    const bool cutoffChanged = cutoff.HasChanged();
    const bool qChanged = q.HasChanged();

    const float vc = cutoff.Read();
    const float vq = q.Read();
    float vs = slope.Read();
    float t0;
    const float t1 = outputchain::ReadRampedAtMost(trim, t0, outputchain::kTenfoldOctaves);

    // The negated test also catches NaN, which becomes slope 0. Halves round away from zero: 0.5
    // gives S = 1 and 1.5 gives S = 2.
    if (!(vs >= 0.0f)) vs = 0.0f;
    if (vs > 2.0f) vs = 2.0f;
    const int S = int(std::round(vs));

    float f = kMiddleC * std::exp2(vc);
    if (!(f >= 0.01f)) f = 0.01f;
    if (f > 0.49f * rate) f = 0.49f * rate;

    if (slopeChanged || cutoffChanged || qChanged) {
        float Q = std::exp2(vq);
        if (!(Q >= 0.01f)) Q = 0.01f;
        if (Q > 100.0f) Q = 100.0f;
        // Slope 2 runs two sections in series and their gains multiply at cutoff: Q = 4 becomes 2
        // for each, so a low-pass still peaks at 2 * 2 = 4.
        if (S == 2) Q = std::sqrt(Q);
        fs = rate;
        fc = f < 0.499f * rate ? f : 0.499f * rate;
        G = 2.0f * std::tan(3.1415927f * fc / fs);
        k = 1.0f / Q;
    }
    // The slopes use the same state fields in different ways, so old values must not carry over.
    if (slopeChanged)
        for (Channel& ch : channels) ch.Clear();

    // The ramp is linear in gain, not in octaves: from 0 to 1 it runs from 1 towards 2, which the
    // sample after the block would reach.
    float trimGain = std::exp2(t0);
    const float trimStep = (std::exp2(t1) - trimGain) / float(n);

    // Band-pass and notch have no one-pole form: their slope 0 filters as slope 1.
    const int run = (S == 0 && !kHasOnePole) ? 1 : S;

    const float* fmSamples = fm.GetSamples();
    // A stride of 0 rereads the one value for every sample.
    const size_t fmStride = fm.ReadsSingleValue() ? 0 : 1;
    bool clipped = false;
    for (size_t c = 0; c < C; ++c) {
        if (!in[c].IsConnected()) {
            channels[c].Clear();
            hybrid::WriteSilentBlock(out[c], n);
            continue;
        }
        float* y = out[c].BeginWrite(n);
        const float* x = in[c].GetSamples();
        const size_t xStride = in[c].ReadsSingleValue() ? 0 : 1;
        bool clip;
        if (run == 0)
            clip = Run<0>(channels[c], x, xStride, fmSamples, fmStride, y, n, trimGain, trimStep);
        else if (run == 1)
            clip = Run<1>(channels[c], x, xStride, fmSamples, fmStride, y, n, trimGain, trimStep);
        else
            clip = Run<2>(channels[c], x, xStride, fmSamples, fmStride, y, n, trimGain, trimStep);
        clipped = clipped || clip;
    }

    // With only the first input connected, both outputs carry its result. This must follow the
    // loop, which fills out[0] and writes silence to out[1].
    if (C >= 2 && in[0].IsConnected() && !in[1].IsConnected()) {
        const float* s = out[0].Last()->samples;
        float* d = out[1].BeginWrite(n);
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
    }

    // The lights show the chosen slope S, not run: a band-pass at slope 0 lights the first one
    // while filtering with two poles.
    slope6Led.Set(S == 0 ? 10.0f : 0.0f);
    slope12Led.Set(S == 1 ? 10.0f : 0.0f);
    slope24Led.Set(S == 2 ? 10.0f : 0.0f);
    clipLed.Set(clipped ? 10.0f : 0.0f);
}

template <size_t C, int M>
template <int kSlope>
bool MicroFilter<C, M>::Run(Channel& ch, const float* x, size_t xStride, const float* f, size_t fStride, float* y,
                            size_t n, float gain, float gainStep) {
    using namespace microfilter;
    const float rate = sampleRate_;
    const float fmHi = FmCeiling(rate);
    // Full modulation stays between 0 and 22 kHz around the cutoff: fc = 1000 sweeps 0 to 2000, fc
    // = 15000 sweeps 8000 to 22000.
    const float depth = fc <= 11000.0f ? fc : (22000.0f - fc > 0.0f ? 22000.0f - fc : 0.0f);
    const float kk = k;
    bool clip = false;

    // One two-pole section; returns the member's response and advances the given states.
    auto section = [kk](float in, float g, float& sa, float& sb) {
        // Solves the feedback loop in closed form, without a delay. With g = kk = 1, in = 3 and
        // zero states, bp, lp and hp are all 1 and both states become 2.
        const float bp = (g * (in - sa) + sb) / (1.0f + g * kk + g * g);
        const float lp = sa + g * bp;
        const float hp = in - kk * bp - lp;
        sa = sa + 2.0f * g * bp;
        sb = sb + 2.0f * g * hp;
        if (M == kLowPass) return lp;
        if (M == kHighPass) return hp;
        if (M == kBandPass) return bp;
        if (M == kNotch) return hp + lp;
        return lp - kk * bp + hp;
    };

    for (size_t i = 0; i < n; ++i) {
        // The offset lets a silent low-pass settle near 1e-22 instead of decaying into slow
        // subnormal numbers.
        const float xi = x[i * xStride] + 1e-22f;
        float z = 0.2f * f[i * fStride];
        float Gi;
        // Without modulation the block's coefficient serves, saving a tangent per sample.
        if (z == 0.0f) {
            Gi = G;
        } else {
            if (!(z >= -1.0f)) z = -1.0f;
            if (z > 1.0f) z = 1.0f;
            float fm = fc + z * depth;
            if (fm > fmHi) fm = fmHi;
            // At 0 Hz g is 0, so the integrators hold their values.
            if (!(fm >= 0.0f)) fm = 0.0f;
            Gi = 2.0f * std::tan(3.1415927f * fm / rate);
        }
        const float g = Gi / 2.0f;

        float r;
        // One pole has no resonance: k is not used here, so q does nothing at slope 0.
        if (kSlope == 0) {
            const float lp = (g * xi + ch.sa) / (1.0f + g);
            const float hp = xi - lp;
            ch.sa = ch.sa + 2.0f * g * hp;
            if (M == kLowPass)
                r = lp;
            else if (M == kHighPass)
                r = hp;
            else
                r = lp - hp;
        } else if (kSlope == 1) {
            r = section(xi, g, ch.sa, ch.sb);
        } else {
            r = section(section(xi, g, ch.sa, ch.sb), g, ch.ta, ch.tb);
        }

        // The limit comes before the trim gain, so clip reports the filter's own level and the
        // output can still pass 50. NaN becomes -50 and counts as clipping.
        if (!(r >= -50.0f)) {
            r = -50.0f;
            clip = true;
        } else if (r > 50.0f) {
            r = 50.0f;
            clip = true;
        }
        y[i] = r * gain;
        gain += gainStep;
    }
    return clip;
}

// The template bodies live here, so another channel count or response needs its own line to link.
template class MicroFilter<2, microfilter::kLowPass>;
template class MicroFilter<2, microfilter::kHighPass>;
template class MicroFilter<2, microfilter::kBandPass>;
template class MicroFilter<2, microfilter::kNotch>;
template class MicroFilter<2, microfilter::kAllPass>;

}  // namespace qc4
