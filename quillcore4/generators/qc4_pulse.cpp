/*
 * Settles its control values once per block, then runs one sample loop that feeds a counted pulse
 * through a two-integrator filter. A rising edge on either trigger input latches the height, the
 * sample count and the filter coefficients, so later knob moves wait for the next trigger; a reset
 * also refreshes the coefficients. The count and filter states carry over between blocks, so a
 * pulse can span many blocks and the filter rings on after it ends. Only the filter gain ramps
 * within a block.
 */
#include "quillcore4/generators/qc4_pulse.h"

#include <algorithm>
#include <cmath>

#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/envelopes/qc4_adsr.h"

namespace qc4 {

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kTrigLedDecay = 0.9989985f;   // 0.996^(1/4) per block
constexpr float kClipThreshold = 20.0f;
constexpr float kClipCeiling = 40.0f;
// The threshold squared, which joins the curve smoothly: 20 gives 40 - 400 / 20 = 20, and 40 gives
// 30.
constexpr float kClipKnee = 400.0f;

bool Rose(InputVar& v) {
    const float p = v.lastValue;
    const float c = v.Read();
    return p < 2.0f && c >= 2.0f;
}
}  // namespace

Pulse::Pulse(float sampleRate) : ModuleBase(sampleRate) {
    outTrigLed.decay = kTrigLedDecay;
    outClipLed.decay = 0.996f;
}

float Pulse::Clip(float y) {
    if (y > kClipThreshold) return kClipCeiling - kClipKnee / y;
    if (y < -kClipThreshold) return -kClipCeiling - kClipKnee / y;
    return y;
}

void Pulse::SetCoefficients(float cutoff) {
    g_ = std::tan(kPi * std::min(cutoff, 0.49f * sampleRate_) / sampleRate_);
    k_ = 1.4142135f;
    gk_ = g_ + k_;
    a_ = 1.0f / (1.0f + g_ * gk_);
}

void Pulse::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    // Both inputs are read before the OR, since short-circuiting would skip the second read.
    const bool trigRose = Rose(inTrig);
    const bool manualRose = Rose(inManualTrig);
    const bool trigger = trigRose || manualRose;

    float g0 = 0.0f;
    const float g1 = std::clamp(outputchain::ReadRamped(inFilterGain, g0), 0.0f, kMaxGainOctaves);
    g0 = std::clamp(g0, 0.0f, kMaxGainOctaves);
    const float gainStep = n ? (g1 - g0) / float(n) : 0.0f;

    float fc = kMiddleC * std::exp2(inCutoff.Read());
    fc = std::clamp(fc, 20.0f, 20000.0f);
    // A NaN passes through the clamp unchanged, so it is caught afterwards.
    if (std::isnan(fc)) fc = 1000.0f;

    // Runs before the trigger is handled, so a trigger in the same block still starts its pulse.
    if (changed_) {
        changed_ = false;
        remaining_ = 0;
        SetCoefficients(fc);
        s1_ = s2_ = 0.0f;
    }
    float* hp = outHP.BeginWrite(n);
    float* bp = outBP.BeginWrite(n);
    float* lp = outLP.BeginWrite(n);
    float* pulse = outPulse.BeginWrite(n);

    outTrigLed.Set(trigger ? 10.0f : 0.0f);

    const float amplitude = inAmplitude.Read();
    const float dynamics = inDynamics.Read();
    const float velocity = inVelocity.Read();
    const float length = inPulseLength.Read();
    if (trigger) {
        float h = std::max(0.0f, amplitude) * std::exp2(dynamics) * VelocityCurve(velocity);
        if (!std::isfinite(h)) h = 0.0f;
        height_ = h;
        SetCoefficients(fc);
        // Length is in octaves of a second: -12.245 is about 0.000206 s, or 9.89 samples at 48000
        // Hz, rounded to 10.
        float seconds = std::min(std::max(std::exp2(length), 1e-4f), 3600.0f);
        if (std::isnan(seconds)) seconds = 1e-4f;
        const double N = double(sampleRate_) * double(seconds);
        remaining_ = N > 1.0 ? uint64_t(N + 0.5) : 1u;
    }

    float peak = 0.0f;
    float gain = g0;
    for (size_t j = 0; j < n; ++j) {
        float x = 0.0f;
        if (remaining_ > 0) {
            x = height_;
            --remaining_;
        }
        const float h = (x - gk_ * s1_ - s2_) * a_;
        const float b = g_ * h + s1_;
        const float l = s2_ + 1e-22f + g_ * b;
        s1_ = b + g_ * h;
        s2_ = l + g_ * b;
        // The ramp is linear in octaves, so halfway from 0 to 1 the gain is 1.414.
        const float G = std::exp2(gain);
        pulse[j] = x < 0.0f ? 0.0f : std::min(x, kClipCeiling);
        lp[j] = Clip(l * G);
        hp[j] = Clip(h * G);
        bp[j] = Clip(b * G);
        peak = std::max(peak, std::max(lp[j], std::max(hp[j], bp[j])));
        gain += gainStep;
    }

    outClipLed.Set(peak > kClipThreshold ? std::min(peak + 2.0f - kClipThreshold, 10.0f) : 0.0f);
}

}  // namespace qc4
