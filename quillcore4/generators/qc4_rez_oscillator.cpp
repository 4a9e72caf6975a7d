/*
 * Runs two phases, a main one and a rez one that restarts whenever the main one wraps. The main
 * phase is bent around a movable knee and turned into a raised cosine, which is both the first
 * output and the window over the rez wave. That window is zero at the wrap, which hides the
 * restart's jump. Pitches are fixed for the block while the modulation depths ramp, and the phases
 * and last rez value carry into the next block.
 */
#include "quillcore4/generators/qc4_rez_oscillator.h"

#include <algorithm>
#include <cmath>

#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"

namespace qc4 {

namespace {

constexpr float kTwoPi = 6.2831855f;

// Takes any finite phase, negative or above 1, and gives 0 at whole numbers and 1 halfway between.
float RaisedCosine(float x) { return 0.5f - 0.5f * std::cos(kTwoPi * (x - std::floor(x))); }

// Depth fade of pitches above 1 V: 1 up to 1 V, 0 from 5 V, 1 - ((p - 1)/4)^2 between.
float PitchFade(float pitch) {
    if (!(pitch > 1.0f)) return 1.0f;
    if (pitch >= 5.0f) return 0.0f;
    const float q = 0.25f * pitch - 0.25f;
    return 1.0f - q * q;
}

struct FMDepths {
    float self;       // K0: the rez wave modulating its own phase at twice its rate
    float feedback;   // K1: the last rez output fed back
};
FMDepths ShapeFM(float x) {
    const float b = 2.0f * x;
    return {0.25f - std::fabs(b - 1.0f) * 0.25f, b > 1.0f ? (b - 1.0f) * 0.33f : 0.0f};
}

float Unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v * 0.1f, 0.0f, 1.0f); }

}  // namespace

void RezOscillator::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    if (changed_) {
        changed_ = false;
        phaseReset_ = 1;
        rezPhase_ = 0.0f;
    }
    float* outP = outPhaseDistortion.BeginWrite(n);
    float* outR = outRez.BeginWrite(n);

    const float m = inModularPitch.Read();
    const float f = inFrequency.Read();
    const float fine = inFrequencyFine.Read();
    const float hz = inFrequencyHertz.Read();
    const float rf = inRezFrequency.Read();
    const float kf = inRezKeyFollow.Read();
    const float pitch = f + m + fine * 0.016666668f;
    float F = kMiddleC * std::exp2(pitch) + hz;
    F = std::min(F, 13000.0f);
    // The negated test also catches NaN. F must stay positive because the restart below divides by
    // it.
    if (!(F >= 1e-6f)) F = 1e-6f;
    const float k = Unit(kf);
    float rezPitch = std::clamp(rf + k * m, kRezPitchLow, kRezPitchHigh);
    if (std::isnan(rezPitch)) rezPitch = kRezPitchLow;
    const float Fr = kMiddleC * std::exp2(rezPitch);

    float pdStart = 0.0f, fmStart = 0.0f;
    const float pdEnd = outputchain::ReadRamped(inPhaseDistortion, pdStart);
    const float fmEnd = outputchain::ReadRamped(inRezFM, fmStart);
    const float fade = PitchFade(pitch);
    const float s0 = std::sqrt(Unit(pdStart)) * fade;
    const float s1 = std::sqrt(Unit(pdEnd)) * fade;
    FMDepths a0 = ShapeFM(Unit(fmStart)), a1 = ShapeFM(Unit(fmEnd));
    const float rezFade = PitchFade(rezPitch);
    a0.self *= rezFade;
    a0.feedback *= rezFade;
    a1.self *= rezFade;
    a1.feedback *= rezFade;
    if (n == 0) return;

    const float fn = float(n);
    const float rate = sampleRate_;
    const float increment = F / rate;
    const float rezIncrement = Fr / rate;
    float p = phase_, r = rezPhase_, last = lastRez_;
    for (size_t j = 0; j < n; ++j) {
        const float fj = float(j);
        const float s = s0 + fj * (s1 - s0) / fn;
        const float K0 = a0.self + fj * (a1.self - a0.self) / fn;
        const float K1 = a0.feedback + fj * (a1.feedback - a0.feedback) / fn;
        // The flag outlives an empty block, so the first sample actually rendered starts at phase
        // 0.
        if (phaseReset_) {
            p = 0.0f;
            phaseReset_ = 0;
        } else {
            while (p >= 1.0f) p -= 1.0f;
        }
        // The knee moves from 0.5 (no distortion) to 0.01 at full depth, where the first half of
        // the cosine fits into 1% of the period. It never reaches 0, so the division by d holds.
        const float d = 0.5f - 0.49f * s;
        float q;
        if (d == 0.5f)
            q = p;
        else if (p < d)
            q = 0.5f * p / d;
        else
            q = 0.5f + 0.5f * (p - d) / (0.5f + 0.49f * s);
        const float w = RaisedCosine(q);
        const float u = K1 * last + r + K0 * RaisedCosine(2.0f * r);
        const float z = RaisedCosine(u) * w;
        last = z;
        float next = p + increment;
        float nextRez;
        if (next >= 1.0f) {
            while (next >= 1.0f) next -= 1.0f;
            // The rez phase restarts at the distance it would have covered since the wrap, not at
            // 0, which keeps the sync accurate between samples: an overshoot of 0.01 with Fr = 4 F
            // gives 0.04.
            nextRez = next * Fr / F;
        } else {
            nextRez = r + rezIncrement;
        }
        // One subtraction normally; at a tiny main frequency the restart point lies many rez
        // periods on, where repeated subtraction of 1 would stall in single precision.
        if (nextRez > 1.0f) nextRez -= nextRez < 2.0f ? 1.0f : std::floor(nextRez);
        p = next;
        r = nextRez;
        outP[j] = 10.0f * w - 5.0f;
        outR[j] = 10.0f * z - 5.0f;
    }
    phase_ = p;
    rezPhase_ = r;
    lastRez_ = last;
}

}  // namespace qc4
