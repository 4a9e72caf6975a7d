/*
 * Runs a two-pole zero-delay filter followed by a second low-pass section, block by block. The
 * first section yields high-pass, band-pass and the low-pass that feeds the second; its high-pass
 * and low-pass also make the mix output. Pitch modulation from the smoothed FM input and the
 * previous sample's low-pass scales the tuning per sample. At top resonance the damping is zero,
 * and a level follower on the band-pass steers the feedback gain P that keeps the filter
 * oscillating. OnSampleRateChanged derives the rate-dependent coefficients, so it must run before
 * Process.
 */
#include "quillcore4/filters/qc4_state_variable_filter.h"

#include <cmath>

#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"

namespace qc4 {

StateVariableFilter::StateVariableFilter(float sampleRate) : ModuleBase(sampleRate) {
    clipLevel.decay = 0.996f;
    OnSampleRateChanged();
}

float StateVariableFilter::CoefficientCeiling(float sampleRate) {
    // Equals pi times 21.6 kHz over the rate: at 48 kHz the angle is 1.414 and the ceiling about
    // 6.31.
    float angle = 6.2831855f * 10800.0f / sampleRate;
    // Past a quarter turn (rates up to 43.2 kHz) the tangent is no ceiling at all: hold it at the
    // angle that also caps the block coefficient.
    if (!(angle <= 1.5393804f)) angle = 1.5393804f;
    return std::tan(angle);
}

// Results above one turn land in (0, 1]: 2.25 gives 0.25 and 2.0 gives 1.0. Infinity and NaN fail
// the final range test and restart at 0.
float StateVariableFilter::WrapPhase(float p) {
    if (p <= 1.0f) return p;
    const float turns = std::ceil(p) - 1.0f;
    // Whole turns are subtracted at once, so a huge step cannot stall the audio thread.
    const float r = p - turns;
    return r > 0.0f && r <= 1.0f ? r : 0.0f;
}

void StateVariableFilter::OnSampleRateChanged() {
    const float fs = sampleRate_;
    gmax = CoefficientCeiling(fs);
    // Below about 22.2 kHz the FM smoother becomes a pass-through, since its 10 kHz corner would
    // lie too near Nyquist.
    if (0.45f * fs >= 10000.0f) {
        fmB = std::exp(-6.2831855f * 10000.0f / fs);
        fmOneMinusB = 1.0f - fmB;
    } else {
        fmB = 0.0f;
        fmOneMinusB = 1.0f;
    }
    fmState = 0.0f;
    d01_ = 0.45f * fs < 0.1f ? 0.0f : std::exp(-6.2831855f * 0.1f / fs);
    d1_ = 0.45f * fs < 1.0f ? 0.0f : std::exp(-6.2831855f / fs);
    d3_ = 0.45f * fs < 3.0f ? 0.0f : std::exp(-6.2831855f * 3.0f / fs);
    d = d1_;
    oneMinusD = 1.0f - d;
    P = 0.0f;
    detector.Setup(fs, 0.01f);
}

void StateVariableFilter::ClearState() {
    fmState = 0.0f;
    P = 0.0f;
    s1 = s2 = t1 = t2 = 0.0f;
    lp1Prev = 0.0f;
    detector.Setup(sampleRate_, 0.01f);
}

void StateVariableFilter::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float fs = sampleRate_;
    const float fn = float(n);
    overshoot = 0.0f;

    const bool recompute = changed_ || (cutoff.changedMark == 0.0f && cutoff.Peek() != cutoff.lastValue) ||
                           (q.changedMark == 0.0f && q.Peek() != q.lastValue);
    changed_ = false;

    float m0;
    const float m1 = outputchain::ReadRamped(mix, m0);
    const float vc = cutoff.Read();
    const float vs = selfModulation.Read();
    const float va = fmAmount.Read();
    float i0, o0;
    const float i1 = outputchain::ReadRampedAtMost(inputGain, i0, outputchain::kTenfoldOctaves);
    const float o1 = outputchain::ReadRampedAtMost(outputGain, o0, outputchain::kTenfoldOctaves);
    const float vq = q.Read();

    float fc = kMiddleC * std::exp2(vc);
    // The negated test also catches NaN, which would otherwise reach the integrators and stay
    // there.
    if (!(fc <= 0.495f * fs)) fc = 0.495f * fs;
    if (fc < 0.1f) fc = 0.1f;

    float v = vq;
    if (!(v >= -5.0f)) v = -5.0f;
    if (v > 7.0f) v = 7.0f;

    // g0 and R persist between blocks, so the tangent and powers are skipped while nothing moved.
    // fc and v are still needed every block, for the starter sine and the oscillation test.
    if (recompute) {
        float ratio = fc / fs;
        if (ratio > 0.49f) ratio = 0.49f;
        g0 = std::tan(3.1415927f * ratio);
        if (v >= 7.0f) {
            R = 0.0f;
        } else if (v > 5.0f) {
            const float e = v - 5.0f;
            // The squared term starts at 0, so damping is continuous at 5 and then falls faster:
            // 2^-5 at v = 5, 2^-7 at 6, nearly 2^-11 just below 7.
            R = std::exp2(-(v + e * e));
        } else {
            R = std::exp2(-v);
        }
    }

    const float r = 5.0f - vc;
    // FM depth is full up to middle C and shrinks to 0.4 from three octaves above; two octaves up
    // gives r = 3 and w = 0.6.
    const float w = r < 2.0f ? 0.4f : (r < 5.0f ? r : 5.0f) * 0.2f;
    const float kf = (0.1f * va > 0.0f ? 0.1f * va : 0.0f) * w;
    const float ks = 0.05f * vs;

    float mv = m0;
    const float mStep = (m1 - m0) / fn;
    float ig = std::exp2(i0);
    const float igStep = (std::exp2(i1) - ig) / fn;
    float og = std::exp2(o0);
    const float ogStep = (std::exp2(o1) - og) / fn;

    float* yMix = outMix.BeginWrite(n);
    float* yLp = outLowpass.BeginWrite(n);
    float* yHp = outHighpass.BeginWrite(n);
    float* yBp = outBandpass.BeginWrite(n);

    const float* x = in.GetSamples();
    const size_t xStride = in.ReadsSingleValue() ? 0 : 1;
    const float* f = fm.GetSamples();
    const size_t fStride = fm.ReadsSingleValue() ? 0 : 1;

    const bool oscillating = v >= 7.0f;
    const float gm = gmax;
    const float Rb = R;
    const float c = detector.k;
    float L = detector.state;

    for (size_t i = 0; i < n; ++i) {
        fmState = fmOneMinusB * f[i * fStride] + fmB * fmState + 1e-22f;
        // Self-modulation uses the last sample's low-pass because the current one depends on the g
        // being computed here.
        const float octaves = kf * fmState + ks * lp1Prev;
        const float a = octaves == 0.0f ? 1.0f : std::exp2(octaves);
        const float u = x[i * xStride] * ig;
        float g = g0 * a;
        if (!(g <= gm)) g = gm;

        float e;
        if (oscillating) {
            if (L < 0.05f) {
                // Excite with a small sine until the band-pass comes alive.
                P = d * P + 1e-22f;
                e = 0.005f * std::sin(6.2831855f * phase) + (0.1f + P) * bpPrev;
                phase = WrapPhase(phase + a * fc / fs);
            } else if (L < 1.0f) {
                // While the level is still low, P creeps towards 1 with a 0.1 Hz corner. Once L
                // reaches 1 the target drops to 0.05, and from 5 to 0.0005, so a louder
                // oscillation gets less feedback.
                d = d01_;
                oneMinusD = 1.0f - d;
                P = oneMinusD * 1.0f + d * P + 1e-22f;
                e = 2.0f * P * bpPrev;
            } else {
                d = d1_;
                oneMinusD = 1.0f - d;
                const float T = L < 5.0f ? 0.05f : 0.0005f;
                P = oneMinusD * T + d * P + 1e-22f;
                e = 2.0f * P * bpPrev;
            }
        } else if (P > 0.00005f) {
            // After leaving oscillation the leftover feedback fades with a 3 Hz corner instead of
            // stopping abruptly, then snaps to exactly 0 so this branch is no longer taken.
            d = d3_;
            oneMinusD = 1.0f - d;
            P = d * P + 1e-22f;
            e = P * bpPrev;
            if (P <= 0.00005f) P = 0.0f;
        } else {
            e = 0.0f;
        }

        const float xs = u + e;
        // Closed-form solution of the delay-free loop hp = xs - R bp - lp. It ignores the Sat
        // applied next, but the states below are updated from the saturated band-pass.
        const float hp1 = (xs - (g + Rb) * s1 - s2) / (1.0f + g * Rb + g * g);
        const float bp1 = Sat(s1 + g * hp1);
        const float lp1 = s2 + g * bp1 + 1e-22f;
        s1 = bp1 + g * hp1;
        s2 = lp1 + g * bp1;

        // Same solution with damping fixed at 1, already multiplied by g.
        const float h2 = g * (lp1 - (g + 1.0f) * t1 - t2) / (1.0f + g + g * g);
        const float bp2 = Sat(t1 + h2);
        const float lp2 = t2 + g * bp2;
        t1 = bp2 + h2;
        t2 = lp2 + g * bp2;

        float qm = mv / 10.0f;
        if (!(qm >= 0.0f)) qm = 0.0f;
        if (qm > 1.0f) qm = 1.0f;
        // Mix 0 is pure low-pass, 10 pure high-pass, and 5 their full sum, a notch. At 2.5 the
        // high-pass weight is 0.5 squared, 0.25, with the low-pass still at 1.
        const float wh = 2.0f * qm < 1.0f ? 2.0f * qm : 1.0f;
        const float wl = qm < 0.5f ? 1.0f : 2.0f - 2.0f * qm;

        yLp[i] = lp2 * og;
        yHp[i] = hp1 * og;
        yBp[i] = bp1 * og;
        yMix[i] = (wh * wh * hp1 + wl * wl * lp1) * og;

        lp1Prev = lp1;
        bpPrev = bp1;
        L = L * (1.0f - c) + c * (bp1 * bp1) + 1e-23f;

        mv += mStep;
        ig += igStep;
        og += ogStep;
    }
    detector.state = L;

    const float ro = overshoot / fn;
    // Averaging makes the reading independent of block length. Any overshoot shows at least 2; an
    // average of 1 gives 5.
    float target = ro > 0.0f ? 2.0f + 3.0f * ro : 0.0f;
    if (target > 10.0f) target = 10.0f;
    clipLevel.Set(target);
}

}  // namespace qc4
