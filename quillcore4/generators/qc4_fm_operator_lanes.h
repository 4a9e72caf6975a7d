// Three FM operators stepped side by side in the lanes of one SSE register (lane i: operator i;
// the fourth lane idles at zero). A step does for each lane exactly the single-precision
// operations of FMOperator::ProcessSample, in its order, so every lane keeps the bits the scalar
// step would give; the feedback noise is drawn from each operator's own random source, in that
// operator's sample order. The owner loads the operators' block state, steps, and stores it back
// before the operators are used on their own again.
// Audio thread only; no allocation.
#pragma once

#include <emmintrin.h>

#include <cstddef>

#include "quillcore4/generators/qc4_fm_operator.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class FMOperatorLanes {
public:
    static constexpr size_t kLanes = 3;

    /// Takes over the state of three operators for a run of steps.
    FMOperatorLanes(FMOperator& first, FMOperator& second, FMOperator& third) : ops_{&first, &second, &third} {
        amplitude_ = Gather([](const FMOperator& o) { return o.amplitude.value; });
        amplitudeStep_ = Gather([](const FMOperator& o) { return o.amplitude.step; });
        feedback_ = Gather([](const FMOperator& o) { return o.feedback.value; });
        feedbackStep_ = Gather([](const FMOperator& o) { return o.feedback.step; });
        level_ = Gather([](const FMOperator& o) { return o.level.value; });
        levelStep_ = Gather([](const FMOperator& o) { return o.level.step; });
        index_ = Gather([](const FMOperator& o) { return o.indexScale.value; });
        indexStep_ = Gather([](const FMOperator& o) { return o.indexScale.step; });
        previous_ = Gather([](const FMOperator& o) { return o.amplitudeOutput; });
        raw_ = Gather([](const FMOperator& o) { return o.rawOutput; });
        output_ = Gather([](const FMOperator& o) { return o.output; });
        phase_ = Gather([](const FMOperator& o) { return o.phase; });
        increment_ = Gather([](const FMOperator& o) { return o.phaseIncrement; });
        pitchEnv_ = Gather([](const FMOperator& o) { return o.pitchEnvLevel; });
        pitchEnvDecrement_ = Gather([](const FMOperator& o) { return o.pitchEnvDecrement; });
        modulationScale_ = Gather([](const FMOperator& o) { return o.modulationIndexScale; });
        noiseLow_ = Gather([](const FMOperator& o) { return o.noiseLow; });
        noiseHigh_ = Gather([](const FMOperator& o) { return o.noiseHigh; });
        noiseScale_ = Gather([](const FMOperator& o) { return o.noiseScale; });
        alignas(16) float active[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (size_t i = 0; i < kLanes; ++i) {
            if (ops_[i]->feedbackActive) active[i] = 1.0f;
            added_[i] = ops_[i]->addedModulation;
            addedStride_[i] = ops_[i]->addedStride;
            addedPosition_[i] = ops_[i]->addedPosition;
        }
        feedbackActive_ = _mm_cmpeq_ps(_mm_load_ps(active), _mm_set1_ps(1.0f));
    }

    /// Before a run of `steps` steps (at most kMaxBlockSize): lays out each step's added
    /// modulation and feedback-noise value four to a step. An operator's noise depends only on
    /// its feedback ramp, never on the samples, so its draws can all be made here, in that
    /// operator's sample order, off the path from one sample to the next.
    void Prepare(size_t steps) {
        for (size_t i = 0; i < kLanes; ++i) {
            FMOperator& op = *ops_[i];
            const float* added = added_[i] + addedPosition_[i] * addedStride_[i];
            for (size_t k = 0; k < steps; ++k) added_lanes_[4 * k + i] = added[k * addedStride_[i]];
            float F = op.feedback.value;
            for (size_t k = 0; k < steps; ++k) {
                // The test and the ramp of ProcessSample, so the draws fall on the same samples.
                if (op.feedbackActive && F > op.noiseLow) op.noise.Tick();
                held_lanes_[4 * k + i] = op.noise.held;
                F = F + op.feedback.step;
            }
            addedPosition_[i] += steps;
        }
        for (size_t k = 0; k < steps; ++k) added_lanes_[4 * k + 3] = held_lanes_[4 * k + 3] = 0.0f;
        step_ = 0;
    }

    /// One sample of every lane: `input` is each operator's modulation input (volts); returns
    /// each operator's output. Always inlined: the lanes' state stays in registers across a run.
    [[gnu::always_inline]] __m128 Step(__m128 input) {
        const __m128 A = amplitude_;
        amplitude_ = _mm_add_ps(amplitude_, amplitudeStep_);
        const __m128 F = feedback_;
        feedback_ = _mm_add_ps(feedback_, feedbackStep_);
        const __m128 P = previous_;
        const size_t k = step_++;

        __m128 x = _mm_add_ps(input, _mm_load_ps(added_lanes_ + 4 * k));
        // std::clamp(v, 0, 1) lane by lane, a NaN passing through as it does there; lanes without
        // noise this sample add exactly 0, as the one-at-a-time step does.
        const __m128 noisy = _mm_and_ps(feedbackActive_, _mm_cmpgt_ps(F, noiseLow_));
        __m128 v = _mm_div_ps(_mm_sub_ps(F, noiseLow_), _mm_sub_ps(noiseHigh_, noiseLow_));
        v = Select(_mm_cmplt_ps(v, _mm_setzero_ps()), _mm_setzero_ps(), v);
        v = Select(_mm_cmplt_ps(_mm_set1_ps(1.0f), v), _mm_set1_ps(1.0f), v);
        const __m128 t = _mm_mul_ps(v, A);
        const __m128 held = _mm_load_ps(held_lanes_ + 4 * k);
        const __m128 c = _mm_and_ps(noisy, _mm_mul_ps(_mm_mul_ps(t, t), _mm_mul_ps(noiseScale_, held)));
        x = Select(feedbackActive_, _mm_add_ps(x, _mm_add_ps(_mm_mul_ps(P, F), c)), x);
        x = _mm_mul_ps(x, index_);
        index_ = _mm_add_ps(index_, indexStep_);

        // float(double(x) * 0.2), two lanes at a time.
        const __m128d fifth = _mm_set1_pd(0.2);
        const __m128 m = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(x), fifth)),
                                       _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), fifth)));
        const __m128 theta = _mm_add_ps(_mm_mul_ps(m, modulationScale_), phase_);
        const __m128 s = _mm_mul_ps(_mm_set1_ps(5.0f), SinCycles4(theta));

        const __m128 L = level_;
        raw_ = s;
        previous_ = _mm_mul_ps(s, A);
        output_ = _mm_mul_ps(previous_, L);
        level_ = _mm_add_ps(level_, levelStep_);

        phase_ = _mm_add_ps(phase_, increment_);
        for (__m128 wrap; _mm_movemask_ps(wrap = _mm_cmpge_ps(phase_, _mm_set1_ps(1.0f)));)
            phase_ = Select(wrap, _mm_sub_ps(phase_, _mm_set1_ps(1.0f)), phase_);
        // std::max(0, v): 0 unless v > 0, also for a NaN and for -0.
        pitchEnv_ = _mm_max_ps(_mm_sub_ps(pitchEnv_, pitchEnvDecrement_), _mm_setzero_ps());
        return output_;
    }

    /// Hands the state back to the operators.
    void Store() {
        Scatter(amplitude_, [](FMOperator& o, float v) { o.amplitude.value = v; });
        Scatter(feedback_, [](FMOperator& o, float v) { o.feedback.value = v; });
        Scatter(level_, [](FMOperator& o, float v) { o.level.value = v; });
        Scatter(index_, [](FMOperator& o, float v) { o.indexScale.value = v; });
        Scatter(previous_, [](FMOperator& o, float v) { o.amplitudeOutput = v; });
        Scatter(raw_, [](FMOperator& o, float v) { o.rawOutput = v; });
        Scatter(output_, [](FMOperator& o, float v) { o.output = v; });
        Scatter(phase_, [](FMOperator& o, float v) { o.phase = v; });
        Scatter(pitchEnv_, [](FMOperator& o, float v) { o.pitchEnvLevel = v; });
        for (size_t i = 0; i < kLanes; ++i) ops_[i]->addedPosition = addedPosition_[i];
    }

private:
    static __m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

    template <class Field>
    __m128 Gather(Field field) const {
        return _mm_setr_ps(field(*ops_[0]), field(*ops_[1]), field(*ops_[2]), 0.0f);
    }
    template <class Field>
    void Scatter(__m128 v, Field field) {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        for (size_t i = 0; i < kLanes; ++i) field(*ops_[i], lanes[i]);
    }

    FMOperator* ops_[kLanes];
    const float* added_[kLanes];
    size_t addedStride_[kLanes];
    uint64_t addedPosition_[kLanes];
    __m128 feedbackActive_;
    __m128 amplitude_, amplitudeStep_, feedback_, feedbackStep_, level_, levelStep_, index_, indexStep_;
    __m128 previous_, raw_, output_;
    __m128 phase_, increment_, pitchEnv_, pitchEnvDecrement_, modulationScale_;
    __m128 noiseLow_, noiseHigh_, noiseScale_;
    size_t step_ = 0;
    alignas(16) float added_lanes_[4 * kMaxBlockSize];
    alignas(16) float held_lanes_[4 * kMaxBlockSize];
};

}  // namespace qc4
