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

#include <emmintrin.h>

#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/generators/qc4_random_source.h"

namespace qc4 {

// sin(2 pi t) for four phases in cycles, lane by lane: the whole cycles are dropped, the rest
// folded into a quarter cycle and evaluated by its Taylor polynomial to the 11th power (error
// below 6e-8, the size of single-precision rounding). The sines make up most of a voice's cost,
// and the library sine spends most of its time on a range reduction this does exactly. Every
// lane goes through the same single-precision steps, so a lane's bits never depend on the
// others or on whether it was computed alone (SinCycles) or with three more.
inline __m128 SinCycles4(__m128 t) {
    const __m128 twoPi = _mm_set1_ps(6.2831855f);
    const __m128 magic = _mm_set1_ps(12582912.0f);   // 1.5 x 2^23: adding and removing it rounds to an integer
    const __m128 inRange = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), t), _mm_set1_ps(4194304.0f));
    const __m128 r = _mm_sub_ps(t, _mm_sub_ps(_mm_add_ps(t, magic), magic));   // in [-0.5, 0.5]
    // The fold takes either side at random under phase modulation: mask selects, never branches
    // (r > 0.25: 0.5 - r; r < -0.25: -0.5 - r; at most one of them applies).
    const __m128 above = _mm_cmpgt_ps(r, _mm_set1_ps(0.25f));
    const __m128 below = _mm_cmplt_ps(r, _mm_set1_ps(-0.25f));
    const __m128 folded = _mm_or_ps(_mm_and_ps(above, _mm_sub_ps(_mm_set1_ps(0.5f), r)),
                                    _mm_and_ps(below, _mm_sub_ps(_mm_set1_ps(-0.5f), r)));
    const __m128 x = _mm_or_ps(folded, _mm_andnot_ps(_mm_or_ps(above, below), r));
    const __m128 y = _mm_mul_ps(x, twoPi);
    const __m128 y2 = _mm_mul_ps(y, y);
    // Estrin's pairing: the feedback path waits on this result, so a shallow tree beats Horner.
    const __m128 y4 = _mm_mul_ps(y2, y2);
    const __m128 y8 = _mm_mul_ps(y4, y4);
    const __m128 low = _mm_add_ps(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_set1_ps(1.6666667e-1f), y2)),
                                  _mm_mul_ps(y4, _mm_sub_ps(_mm_set1_ps(8.3333333e-3f),
                                                            _mm_mul_ps(_mm_set1_ps(1.9841270e-4f), y2))));
    const __m128 high = _mm_sub_ps(_mm_set1_ps(2.7557319e-6f), _mm_mul_ps(_mm_set1_ps(2.5052108e-8f), y2));
    const __m128 result = _mm_mul_ps(y, _mm_add_ps(low, _mm_mul_ps(y8, high)));
    if (_mm_movemask_ps(inRange) == 0xF) return result;
    // 2^22 cycles and more (or not a number): no fraction left to round, the library's turn.
    alignas(16) float lanes[4];
    alignas(16) float phases[4];
    _mm_store_ps(lanes, result);
    _mm_store_ps(phases, t);
    const int ok = _mm_movemask_ps(inRange);
    for (int i = 0; i < 4; ++i)
        if (!((ok >> i) & 1)) lanes[i] = std::sin(phases[i] * 6.2831855f);
    return _mm_load_ps(lanes);
}

// sin(2 pi t) of one phase in cycles (SinCycles4 on one lane).
inline float SinCycles(float t) { return _mm_cvtss_f32(SinCycles4(_mm_set_ss(t))); }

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
    float frequency = kMiddleC;  ///< Hz, set by the owner before each PrepareBlock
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
