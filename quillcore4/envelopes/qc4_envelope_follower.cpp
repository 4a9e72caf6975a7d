/*
 * The rectified input is smoothed by a one-pole filter that switches between attack and release
 * coefficients. The outer Process feeds the inputs to the follower, runs it, then scales its
 * output, so the gain never alters the follower's state.
 */
#include "quillcore4/envelopes/qc4_envelope_follower.h"

#include <cmath>

namespace qc4 {

void EnvelopeFollowerAR::SetTime(float t) {
    tau = t;
    // After tau seconds 1 % of the distance remains; a tau near zero gives c = 0, an immediate
    // jump. cachedRate must be current before the call.
    c = tau <= 0.000001f ? 0.0f : std::exp(-numerator / (tau * cachedRate));
    oneMinusC = 1.0f - c;
}

void EnvelopeFollowerAR::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float A = std::exp2(attack.Read());
    const float R = std::exp2(release.Read());

    if (changed_) {
        changed_ = false;
        if (sampleRate_ != cachedRate) {
            cachedRate = sampleRate_;
            SetTime(tau);
        }
        value = 0.0f;
        attacking = false;
        if (tau != R) SetTime(R);
    }

    const float* x = signal.GetSamples();
    // A stride of 0 repeats a single value over the whole block.
    const size_t stride = signal.ReadsSingleValue() ? 0 : 1;
    float* y = envelope.BeginWrite(n);
    for (size_t i = 0; i < n; ++i) {
        const float in = x[i * stride];
        const float a = std::fabs(in);
        // The time constant is chosen only when the follower turns.
        if (a <= value) {
            if (attacking) {
                attacking = false;
                if (tau != R) SetTime(R);
            }
        } else if (!attacking) {
            attacking = true;
            if (tau != A) SetTime(A);
        }
        // On silence, ends the endless decay before it reaches denormal numbers.
        if (in == 0.0f && std::fabs(value) < 0.0000001f)
            value = 0.0f;
        else
            value = c * value + oneMinusC * a;
        y[i] = value < 0.0f ? 0.0f : (value > 50.0f ? 50.0f : value);
    }
}

void EnvelopeFollower::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    float g = std::exp2(gain.Read());
    if (g > 100.0f) g = 100.0f;

    feed.Feed(inSignal, follower.signal, n);

    follower.Process(n);

    const float scale = g > 0.01f ? g : 0.01f;
    float* e = follower.envelope.Last()->samples;
    for (size_t i = 0; i < n; ++i) e[i] *= scale;
    // An empty block leaves the CV as it was.
    if (n > 0) outCVRateEnvelope.Set(e[n - 1]);
}

}  // namespace qc4
