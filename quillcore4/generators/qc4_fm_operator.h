// One sine FM operator: phase modulation by an input, by an added block of samples and by its
// own previous output (with a little noise near the top of the feedback range), a decaying
// pitch envelope, and amplitude, level, index and feedback ramped across each block.
// A plain member of its owner (the FM core operator holds one, the three-operator voice three):
// no virtual operations, no allocation, audio thread only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quillcore4/generators/qc4_random_source.h"

namespace qc4 {

// sin(2 pi t) for a phase in cycles: the whole cycles are dropped, the rest folded into a
// quarter cycle and evaluated by its Taylor polynomial to the 11th power (error below 6e-8, the
// size of single-precision rounding). Three of these per sample make up most of a voice's cost,
// and the library sine spends most of its time on a range reduction this does exactly.
inline float SinCycles(float t) {
    constexpr float kTwoPiF = 6.2831855f;
    constexpr float kRoundingMagic = 12582912.0f;   // 1.5 x 2^23: adding and removing it rounds to an integer
    if (!(std::fabs(t) < 4194304.0f)) return std::sin(t * kTwoPiF);   // 2^22: no fraction left to round
    float x = t - ((t + kRoundingMagic) - kRoundingMagic);           // in [-0.5, 0.5]
    if (x > 0.25f) x = 0.5f - x;
    if (x < -0.25f) x = -0.5f - x;
    const float y = x * kTwoPiF;
    const float y2 = y * y;
    // Estrin's pairing: the feedback path waits on this result, so a shallow tree beats Horner.
    const float y4 = y2 * y2;
    const float y8 = y4 * y4;
    const float low = (1.0f - 1.6666667e-1f * y2) + y4 * (8.3333333e-3f - 1.9841270e-4f * y2);
    const float high = 2.7557319e-6f - 2.5052108e-8f * y2;
    return y * (low + y8 * high);
}

// The ratios an operator's frequency is a multiple of: 0.5, 1, 2, ..., 32.
std::vector<float> MakeFMRatioTable();

// Ratio of a table index knob and a fine knob (+-5 V slides toward the neighbouring entry).
float FMRatio(const std::vector<float>& table, float index, float fine);

// The list values of a ratio knob: one index per table entry.
std::vector<float> FMRatioIndexes(const std::vector<float>& table);

// Index of the first table entry equal to ratio, 0 when there is none.
float FMRatioIndex(const std::vector<float>& table, float ratio);

// Two-pole trapezoidal state-variable low-pass (Butterworth with k = sqrt 2).
struct FMLowPass {
    float s1 = 0.0f;   ///< first integrator state
    float s2 = 0.0f;   ///< second integrator state

    /// One step for input u with g = 2 tan(pi fc / rate) and damping k; returns the low-pass.
    float Step(float u, float g, float k) {
        const float G = g * 0.5f;
        const float band = (s2 + G * (u - s1)) / (1.0f + G * k + G * G);
        const float low = s1 + G * band;
        const float high = u - k * band - low;
        s1 = s1 + 2.0f * G * band;
        s2 = s2 + 2.0f * G * high;
        return low;
    }
};

class FMOperator {
public:
    /// A value moved linearly across one block toward the target given to PrepareBlock.
    struct Ramp {
        float value;           ///< value of the next sample
        float step;            ///< change per sample
        float previousTarget;  ///< the target of the last block
        /// Starts the block at the last target and heads for target over n samples.
        void Head(float target, float perSample) {
            value = previousTarget;
            previousTarget = target;
            step = (target - value) * perSample;
        }
        /// Jumps to the last target.
        void Settle() {
            value = previousTarget;
            step = 0.0f;
        }
    };

    FMOperator();

    /// Audio thread, on the owner's reset: phase and pitch envelope at rest, ramps to their targets next block.
    void Restart(float rate, float maximumFeedback);
    /// Once per block after the owner set frequency, targets and the pitch-envelope fields.
    void PrepareBlock(size_t n, bool retrigger);
    /// One sample for modulation input x (volts); returns the output in volts.
    float ProcessSample(float x);

    float rawOutput = 0.0f;        ///< 5 sin(...) of the last sample
    float amplitudeOutput = 0.0f;  ///< raw output x amplitude: the feedback source
    float output = 0.0f;           ///< raw output x amplitude x level
    float samplingRate = 44100.0f; ///< the owner's rate
    float frequency = 261.62558f;  ///< Hz, set by the owner before each PrepareBlock
    float pitchEnvLevel = 0.0f;    ///< 1 after a retrigger, falling to 0
    float pitchEnvDecrement = 0.0f;///< per sample
    float pitchEnvAmount = 0.0f;   ///< octaves at level 1
    float curveK = 0.0f;           ///< exponential curve constant
    float curveNormaliser = 1.0f;  ///< 1 / (e^k - 1)
    uint8_t linear = 1;            ///< 1: the envelope level acts linearly
    uint8_t clamp = 0;             ///< 1: the level's magnitude is limited to 1 before the curve
    uint64_t addedPosition = 0;    ///< next sample of the added modulation
    const float* addedModulation;  ///< added one per sample to the input; silence by default
    size_t addedStride = 1;        ///< 0 when the added modulation is one held value
    float phase = 0.0f;            ///< cycles, [0, 1)
    float phaseIncrement = 0.0f;   ///< cycles per sample
    float levelTarget = 0.0f;      ///< set by the owner before PrepareBlock
    float amplitudeTarget = 0.0f;  ///< set by the owner before PrepareBlock
    float feedbackTarget = 0.0f;   ///< set by the owner before PrepareBlock
    Ramp amplitude{0.0f, 0.0f, 0.0f};   ///< amplitude ramp
    Ramp level{0.0f, 0.0f, 0.0f};       ///< level ramp
    Ramp indexScale{1.0f, 0.0f, 1.0f};  ///< modulation depth falling above C5
    Ramp feedback{0.0f, 0.0f, 0.0f};    ///< feedback ramp
    uint8_t feedbackActive = 0;    ///< 0 skips the feedback path
    float noiseLow = 0.5f;         ///< feedback above which noise joins
    float noiseHigh = 1.0f;        ///< feedback at which the noise weight is 1
    float noiseScale = 0.0f;       ///< scale of the noise values
    RandomSource noise;            ///< unit values in [0, 1]
    float modulationIndexScale = 2.0f;  ///< cycles of phase per 5 V of modulation
    uint8_t firstBlock = 1;        ///< the next PrepareBlock starts every ramp at its target
};

// Always inlined: the voices interleave their operators' independent work sample by sample.
[[gnu::always_inline]] inline float FMOperator::ProcessSample(float x) {
    const float A = amplitude.value;
    amplitude.value += amplitude.step;
    const float F = feedback.value;
    feedback.value += feedback.step;
    const float P = amplitudeOutput;

    x = x + addedModulation[addedPosition * addedStride];
    ++addedPosition;
    if (feedbackActive) {
        float c = 0.0f;
        if (F > noiseLow) {
            const float t = std::clamp((F - noiseLow) / (noiseHigh - noiseLow), 0.0f, 1.0f) * A;
            noise.Tick();
            c = t * t * (noiseScale * noise.held);
        }
        x = x + (P * F + c);
    }
    x = x * indexScale.value;
    indexScale.value += indexScale.step;

    const float m = float(double(x) * 0.2);
    const float theta = m * modulationIndexScale + phase;
    const float s = 5.0f * SinCycles(theta);

    const float L = level.value;
    rawOutput = s;
    amplitudeOutput = s * A;
    output = s * A * L;
    level.value += level.step;

    phase = phase + phaseIncrement;
    while (phase >= 1.0f) phase = phase - 1.0f;
    pitchEnvLevel = std::max(0.0f, pitchEnvLevel - pitchEnvDecrement);
    return output;
}

}  // namespace qc4
