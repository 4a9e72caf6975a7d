// The level meter's per-sample recursions: a mean square with a small offset that keeps it out of
// subnormal numbers, and a peak follower with separate attack and release. One channel alone, or
// the two channels of a stereo pair side by side in one vector register, each lane rounded as the
// one-channel loop rounds it (multiplies and adds stay unfused in this build). On a block of zeros
// a part whose steps only go round a cycle of one or two values is not stepped sample by sample:
// where the block leaves it follows from the block's length.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float_bits.h"

namespace kiv {

/// Whether a meter may leave out the steps of a block of zeros that only go round a cycle.
enum class MeterSilence { kSkipSteady, kStepEverySample };

/// The running values of one meter channel.
struct MeterFollower {
    float meanSquare = 0.0f;   ///< smoothed square of the sample, at most 9
    float state = 0.0f;        ///< the follower's integrator
    float out = 0.0f;          ///< the follower's output, half a step behind its integrator
};

/// The coefficients a meter runs with.
struct MeterCoefficients {
    float meanSquare = 0.0f;   ///< mean-square smoothing per sample
    float attack = 0.0f;       ///< follower rise per sample, relative to the distance
    float release = 0.0f;      ///< follower fall per sample, relative to its output
};

/// True when every one of the frames is +0 or -0: a meter steps the same way on either sign.
inline bool AllZeros(const float* x, size_t frames) {
    // Sixteen samples a round into four words: a host block of silence is looked at whole.
    qc4::Mask4 bits = {}, b1 = {}, b2 = {}, b3 = {};
    const size_t sixteens = frames / 16;
    for (size_t q = 0; q < sixteens; ++q) {
        const float* p = x + 16 * q;
        bits |= reinterpret_cast<qc4::Mask4>(qc4::Load4(p));
        b1 |= reinterpret_cast<qc4::Mask4>(qc4::Load4(p + 4));
        b2 |= reinterpret_cast<qc4::Mask4>(qc4::Load4(p + 8));
        b3 |= reinterpret_cast<qc4::Mask4>(qc4::Load4(p + 12));
    }
    bits |= b1 | b2 | b3;
    const size_t fours = frames / 4;
    for (size_t q = 4 * sixteens; q < fours; ++q) bits |= reinterpret_cast<qc4::Mask4>(qc4::Load4(x + 4 * q));
    uint32_t rest = 0;
    for (size_t i = 4 * fours; i < frames; ++i) rest |= qc4::FloatBits(x[i]);
    return ((uint32_t(bits[0] | bits[1] | bits[2] | bits[3]) | rest) & 0x7fffffffu) == 0;
}

/// One sample's step of one channel.
inline void StepMeterFollower(float& ms, float& state, float& out, float s, const MeterCoefficients& k) {
    ms = ms + 1e-23f + (std::min(s * s, 9.0f) - ms) * k.meanSquare;
    const float m = std::min(std::fabs(s), 3.0f);
    const float d = out < m ? (m - out) * k.attack : -out * k.release;
    out = state + d / 2.0f;
    state = state + d;
}

/// The mean square's step on a zero sample of either sign (its square is +0).
inline float MeanSquareOnZero(float ms, const MeterCoefficients& k) { return ms + 1e-23f + (0.0f - ms) * k.meanSquare; }

/// The follower's step on a zero sample of either sign (its magnitude, +0, is the level).
inline void FollowZero(float& state, float& out, const MeterCoefficients& k) {
    const float d = out < 0.0f ? (0.0f - out) * k.attack : -out * k.release;
    out = state + d / 2.0f;
    state = state + d;
}

/// True when zeros take the mean square round a cycle of one or two steps (rounding can leave it
/// alternating between two neighbours); once is then its value a step on.
inline bool MeanSquareCycles(float ms, const MeterCoefficients& k, float& once) {
    once = MeanSquareOnZero(ms, k);
    return qc4::FloatBits(MeanSquareOnZero(once, k)) == qc4::FloatBits(ms);
}

/// True when zeros take the follower's integrator and output round a cycle of one or two steps;
/// once is then the follower a step on (its mean square left as it is).
inline bool FollowerCycles(const MeterFollower& f, const MeterCoefficients& k, MeterFollower& once) {
    once = f;
    FollowZero(once.state, once.out, k);
    float state = once.state, out = once.out;
    FollowZero(state, out, k);
    return qc4::FloatBits(state) == qc4::FloatBits(f.state) && qc4::FloatBits(out) == qc4::FloatBits(f.out);
}

/// How a block went through a meter.
enum class MeterBlock {
    kSteppedEverySample,   ///< every sample stepped in full
    kFollowerOnly,         ///< zeros with the mean square going round a cycle: only the follower stepped
    kMeanSquareOnly,       ///< zeros with the follower going round a cycle: only the mean square stepped
    kLeftOut,              ///< zeros taking the whole meter round a cycle: nothing stepped
};

/// Runs one channel's frames through its meter.
inline MeterBlock RunMeterFollower(MeterFollower& f, const float* x, size_t frames, const MeterCoefficients& k,
                                   MeterSilence silence = MeterSilence::kSkipSteady) {
    float msOnce;
    if (silence == MeterSilence::kSkipSteady && frames != 0 && AllZeros(x, frames) &&
        MeanSquareCycles(f.meanSquare, k, msOnce)) {
        const bool odd = frames % 2 != 0;
        MeterFollower once;
        if (FollowerCycles(f, k, once)) {
            if (odd) f = {msOnce, once.state, once.out};
            return MeterBlock::kLeftOut;
        }
        for (size_t i = 0; i < frames; ++i) FollowZero(f.state, f.out, k);
        if (odd) f.meanSquare = msOnce;
        return MeterBlock::kFollowerOnly;
    }
    MeterFollower once;
    if (silence == MeterSilence::kSkipSteady && frames != 0 && FollowerCycles(f, k, once) && AllZeros(x, frames)) {
        float ms = f.meanSquare;
        for (size_t i = 0; i < frames; ++i) ms = MeanSquareOnZero(ms, k);
        f.meanSquare = ms;
        if (frames % 2 != 0) {
            f.state = once.state;
            f.out = once.out;
        }
        return MeterBlock::kMeanSquareOnly;
    }
    float ms = f.meanSquare, state = f.state, out = f.out;
    for (size_t i = 0; i < frames; ++i) StepMeterFollower(ms, state, out, x[i], k);
    f.meanSquare = ms;
    f.state = state;
    f.out = out;
    return MeterBlock::kSteppedEverySample;
}

/// Runs two channels' frames through their meters at once: the same values as two calls of
/// RunMeterFollower.
inline MeterBlock RunMeterFollowerPair(MeterFollower (&f)[2], const float* left, const float* right, size_t frames,
                                       const MeterCoefficients& k, MeterSilence silence = MeterSilence::kSkipSteady) {
    using qc4::Float4;
    float msOnce[2];
    if (silence == MeterSilence::kSkipSteady && frames != 0 && MeanSquareCycles(f[0].meanSquare, k, msOnce[0]) &&
        MeanSquareCycles(f[1].meanSquare, k, msOnce[1]) && AllZeros(left, frames) && AllZeros(right, frames)) {
        const bool odd = frames % 2 != 0;
        MeterFollower once[2];
        if (FollowerCycles(f[0], k, once[0]) && FollowerCycles(f[1], k, once[1])) {
            if (odd)
                for (int c = 0; c < 2; ++c) f[c] = {msOnce[c], once[c].state, once[c].out};
            return MeterBlock::kLeftOut;
        }
        Float4 state = {f[0].state, f[1].state, 0.0f, 0.0f};
        Float4 out = {f[0].out, f[1].out, 0.0f, 0.0f};
        const Float4 zero = qc4::Splat4(0.0f);
        for (size_t i = 0; i < frames; ++i) {
            const Float4 d = qc4::Select4(out < zero, (zero - out) * k.attack, -out * k.release);
            out = state + d / 2.0f;
            state = state + d;
        }
        for (int c = 0; c < 2; ++c) {
            if (odd) f[c].meanSquare = msOnce[c];
            f[c].state = state[c];
            f[c].out = out[c];
        }
        return MeterBlock::kFollowerOnly;
    }
    MeterFollower once[2];
    if (silence == MeterSilence::kSkipSteady && frames != 0 && FollowerCycles(f[0], k, once[0]) &&
        FollowerCycles(f[1], k, once[1]) && AllZeros(left, frames) && AllZeros(right, frames)) {
        // The mean square's step on zeros, each lane as the sample loop takes it (a zero's square
        // is +0, below the limit of 9).
        Float4 ms = {f[0].meanSquare, f[1].meanSquare, 0.0f, 0.0f};
        const Float4 zero = qc4::Splat4(0.0f);
        for (size_t i = 0; i < frames; ++i) ms = ms + 1e-23f + (zero - ms) * k.meanSquare;
        for (int c = 0; c < 2; ++c) {
            f[c].meanSquare = ms[c];
            if (frames % 2 != 0) {
                f[c].state = once[c].state;
                f[c].out = once[c].out;
            }
        }
        return MeterBlock::kMeanSquareOnly;
    }
    Float4 ms = {f[0].meanSquare, f[1].meanSquare, 0.0f, 0.0f};
    Float4 state = {f[0].state, f[1].state, 0.0f, 0.0f};
    Float4 out = {f[0].out, f[1].out, 0.0f, 0.0f};
    const Float4 nine = qc4::Splat4(9.0f), three = qc4::Splat4(3.0f);
    for (size_t i = 0; i < frames; ++i) {
        const Float4 s = {left[i], right[i], 0.0f, 0.0f};
        // std::min(x, c) is c < x ? c : x, one min instruction.
        ms = ms + 1e-23f + (qc4::Min4(nine, s * s) - ms) * k.meanSquare;
        const Float4 m = qc4::Min4(three, qc4::Magnitude4(s));
        const Float4 d = qc4::Select4(out < m, (m - out) * k.attack, -out * k.release);
        out = state + d / 2.0f;
        state = state + d;
    }
    for (int c = 0; c < 2; ++c) {
        f[c].meanSquare = ms[c];
        f[c].state = state[c];
        f[c].out = out[c];
    }
    return MeterBlock::kSteppedEverySample;
}

}  // namespace kiv
