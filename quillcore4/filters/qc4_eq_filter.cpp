/*
 * Runs a two-integrator filter per channel and mixes its low, band and high outputs into a shelf
 * or a peak. Process reads the controls, refreshes the stored coefficients only when cutoff or Q
 * changed, and fills one per-sample coefficient array from the FM input. Run then filters each
 * channel with that shared array, stepping the gain roots and output gain linearly. The
 * integrators and the last gain roots carry over from block to block.
 */
#include "quillcore4/filters/qc4_eq_filter.h"

#include <cmath>

#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/filters/qc4_micro_filter.h"

namespace qc4 {

namespace eqfilter {

float ModulatedCutoff(float fL, float modulation, float sampleRate) {
    // A stored cutoff of 1000 Hz with modulation 0.5 gives 1500 Hz; 15000 Hz has 7000 Hz of room
    // and gives 18500 Hz, if the ceiling allows it.
    float span = fL <= 11000.0f ? fL : 22000.0f - fL;
    if (!(span >= 0.0f)) span = 0.0f;
    float m = modulation;
    if (!(m >= -1.0f)) m = -1.0f;
    if (m > 1.0f) m = 1.0f;
    float f = fL + span * m;
    // The same ceiling as the other filters' FM: 22 kHz is at or past half the rate below 44 kHz,
    // where the tangent would turn over into a negative, unstable coefficient.
    const float top = microfilter::FmCeiling(sampleRate);
    if (f > top) f = top;
    if (!(f >= 0.0f)) f = 0.0f;
    return f;
}

namespace {

float Limit(float v, float lo, float hi) {
    // Written as a negated comparison so that a NaN also lands on the lower limit.
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

}  // namespace

}  // namespace eqfilter

template <size_t C>
void EqFilter<C>::Process(size_t n) {
    using namespace eqfilter;
    if (n == 0) return;
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float fs = sampleRate_;

    // The change marks are tested before the reads below, because a read clears them.
    bool coefficientsChanged = cutoff.HasChanged();
    if (!coefficientsChanged) coefficientsChanged = q.HasChanged();
    const float c = cutoff.Read();
    const float qv = q.Read();
    const bool gainChanged = gain.HasChanged();

    float oPrevious;
    const float oCurrent = outputchain::ReadRampedAtMost(outputGain, oPrevious, outputchain::kTenfoldOctaves);
    const float o0 = Limit(std::exp2(oPrevious), 0.00001f, 100000.0f);
    const float o1 = Limit(std::exp2(oCurrent), 0.00001f, 100000.0f);
    const float oStep = (o1 - o0) / float(n);

    float aPrevious;
    const float aCurrent = outputchain::ReadRamped(gain, aPrevious);
    GainRoots start, end;
    // A changed gain ramps between the roots of its old and new values: A = 16 has roots 4 and 2.
    // An unchanged gain reuses the stored roots with a zero step and skips the exponentials.
    if (gainChanged) {
        float a0 = std::exp2(aPrevious);
        if (a0 > 100000.0f) a0 = 100000.0f;
        if (!(a0 >= 0.00001f)) a0 = 0.00001f;
        const float a1 = Limit(std::exp2(aCurrent), 0.00001f, 100000.0f);
        start = {std::sqrt(a0), std::sqrt(std::sqrt(a0))};
        end = a0 == a1 ? start : GainRoots{std::sqrt(a1), std::sqrt(std::sqrt(a1))};
    } else {
        start = end = endRoots;
    }
    endRoots = end;
    const GainRoots step = {(end.sqrtA - start.sqrtA) / float(n), (end.fourthA - start.fourthA) / float(n)};

    const bool typeChanged = filterType.changedMark == 0.0f && filterType.HasChanged();
    // Limiting before rounding keeps the type within 0 to 2; 1.5 rounds to 2, peaking.
    const int type = int(std::round(Limit(filterType.Read(), 0.0f, 2.0f)));

    if (coefficientsChanged) {
        const float fc = kMiddleC * std::exp2(c);
        // Staying below half the rate keeps the tangent short of its pole; at 48 kHz the top is
        // 23952 Hz.
        const float top = 0.499f * fs;
        const float fL = fc < top ? fc : top;
        // Rate and cutoff are stored along with g, so that the modulated coefficients below start
        // from the same values as g.
        coefficientRate = fs;
        limitedCutoff = fL;
        g = 2.0f * std::tan(3.1415927f * fL / fs);
        r = std::exp2(-qv);
    }

    if (changed_) {
        changed_ = false;
        for (Channel& ch : channels) ch = Channel();
    } else if (typeChanged) {
        // A new type starts from zeroed integrators rather than from states built up under the
        // previous type's coefficients.
        for (Channel& ch : channels) ch = Channel();
    }

    lowShelfLed.Set(type == kLowShelf ? 10.0f : 0.0f);
    highShelfLed.Set(type == kHighShelf ? 10.0f : 0.0f);
    peakingLed.Set(type == kPeaking ? 10.0f : 0.0f);

    // The modulated coefficient once per sample for both channels; the tangent only where the
    // FM sample is not 0.
    const float* m = fm.GetSamples();
    const size_t mStride = fm.ReadsSingleValue() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        // An FM sample of 5 becomes 1, which doubles a cutoff up to 11 kHz, subject to the
        // ceiling.
        const float mm = 0.2f * m[i * mStride];
        modulatedG_[i] = mm == 0.0f ? g
                                    : 2.0f * std::tan(3.1415927f * ModulatedCutoff(limitedCutoff, mm, coefficientRate) /
                                                      coefficientRate);
    }
    for (size_t k = 0; k < C; ++k) {
        const float* x = in[k].GetSamples();
        const size_t xStride = in[k].ReadsSingleValue() ? 0 : 1;
        float* y = out[k].BeginWrite(n);
        // The type is settled once per channel, outside the sample loop. The ramp starts are
        // passed by value, so both channels step through identical gains.
        if (type == kLowShelf)
            Run<kLowShelf>(channels[k], x, xStride, modulatedG_, y, n, start, step, o0, oStep);
        else if (type == kHighShelf)
            Run<kHighShelf>(channels[k], x, xStride, modulatedG_, y, n, start, step, o0, oStep);
        else
            Run<kPeaking>(channels[k], x, xStride, modulatedG_, y, n, start, step, o0, oStep);
    }

    if (C >= 2 && in[0].IsConnected() && !in[1].IsConnected()) CopyBlock(out[1], out[0], n);
}

template <size_t C>
template <int kType>
void EqFilter<C>::Run(Channel& ch, const float* x, size_t xStride, const float* gsBlock, float* y, size_t n,
                      GainRoots pair, GainRoots step, float o, float oStep) {
    using namespace eqfilter;
    const float rr = r;
    for (size_t i = 0; i < n; ++i) {
        roots = pair;
        const float gs = gsBlock[i];
        // The tiny offset keeps decaying integrators out of the slow denormal range when the input
        // is silent.
        const float xi = x[i * xStride] + 1e-22f;
        float G, d;
        if (kType == kLowShelf) {
            // The shelves shift the integrator coefficient by the fourth root of the gain, in
            // opposite directions: with A = 16 the low shelf halves it and the high shelf doubles
            // it.
            G = gs / pair.fourthA;
            d = rr;
        } else if (kType == kHighShelf) {
            G = gs * pair.fourthA;
            d = rr;
        } else {
            G = gs;
            d = rr / pair.sqrtA;
        }
        // The band-pass output depends on itself through lp and hp within the same sample; this is
        // that loop solved in closed form, so no extra sample of delay enters it.
        const float bp = (0.5f * G * (xi - ch.sL) + ch.sB) / ((0.25f * G + 0.5f * d) * G + 1.0f);
        const float lp = ch.sL + 0.5f * G * bp;
        const float hp = xi - (d * bp + lp);
        // The outputs used half a step of G; the states advance by a full one, as the trapezoidal
        // rule needs.
        ch.sL = ch.sL + G * bp;
        ch.sB = ch.sB + G * hp;
        float v;
        // For a steady input only lp remains, and the low shelf multiplies it by sqrtA twice, that
        // is by A; far above the corner hp passes at unity. The high shelf mirrors this.
        if (kType == kLowShelf)
            v = pair.sqrtA * (pair.sqrtA * lp + rr * bp) + hp;
        else if (kType == kHighShelf)
            v = pair.sqrtA * (pair.sqrtA * hp + rr * bp) + lp;
        else
            v = bp * pair.sqrtA * rr + lp + hp;
        if (!(v >= -50.0f)) v = -50.0f;   // also a NaN from a runaway state
        // The limit acts before the output gain, so with a gain of 2 the output can reach 100.
        if (v > 50.0f) v = 50.0f;
        y[i] = v * o;
        // Stepping after use gives the first sample the start values; the end values are reached
        // only as the next block begins.
        pair.sqrtA += step.sqrtA;
        pair.fourthA += step.fourthA;
        o += oStep;
    }
}

template class EqFilter<2>;

}  // namespace qc4
