// The level meter's per-sample recursions: a mean square with a small offset that keeps it out of
// subnormal numbers, and a peak follower with separate attack and release. One channel alone, or
// the two channels of a stereo pair side by side in one vector register, each lane rounded as the
// one-channel loop rounds it (multiplies and adds stay unfused in this build).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "quillcore4/blocks/qc4_float4.h"

namespace kiv {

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

/// Runs one channel's frames through its meter.
inline void RunMeterFollower(MeterFollower& f, const float* x, size_t frames, const MeterCoefficients& k) {
    float ms = f.meanSquare, state = f.state, out = f.out;
    for (size_t i = 0; i < frames; ++i) {
        const float s = x[i];
        ms = ms + 1e-23f + (std::min(s * s, 9.0f) - ms) * k.meanSquare;
        const float m = std::min(std::fabs(s), 3.0f);
        const float d = out < m ? (m - out) * k.attack : -out * k.release;
        out = state + d / 2.0f;
        state = state + d;
    }
    f.meanSquare = ms;
    f.state = state;
    f.out = out;
}

/// Runs two channels' frames through their meters at once: the same values as two calls of
/// RunMeterFollower.
inline void RunMeterFollowerPair(MeterFollower (&f)[2], const float* left, const float* right, size_t frames,
                                 const MeterCoefficients& k) {
    using qc4::Float4;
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
}

}  // namespace kiv
