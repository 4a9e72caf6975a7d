#include "quillcore4/envelopes/qc4_pluck_envelope.h"

#include <cmath>

#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/envelopes/qc4_adsr.h"

namespace qc4 {

namespace {
constexpr float kLogExpTop = 5.0f;   // the curve knob's top
}  // namespace

void PluckEnvelope::Process(size_t frames) {
    // A reset request (voice wake, rate change) leaves the decays where they are.
    changed_ = false;

    const bool trigRose = ReadEdge(trigger) == kEdgeRising;
    const bool manualRose = ReadEdge(manualTrigger) == kEdgeRising;
    const bool triggered = trigRose || manualRose;

    const float v = velocity.Read();
    if (triggered) latchedVelocity = v;

    const float n = float(frames);
    float out[2];
    for (size_t j = 0; j < 2; ++j) {
        const float t = pluckTime[j].Read();
        // Past the knob's top the curve's exponential overflows (and its scale goes to 0).
        const float c = outputchain::AtMost(logExp[j].Read(), kLogExpTop);
        const float a = velocityAmount[j].Read();

        float k = 2.0f * c;
        const bool curved = std::fabs(k) > 0.0001f;
        if (curved)
            curveFactor[j] = 1.0f / (std::exp(k) - 1.0f);
        else
            k = 0.0f;

        if (triggered) {
            phase[j] = 1.0f;
        } else if (phase[j] > 0.0f) {
            phase[j] -= n / (std::exp2(t) * sampleRate_);
            if (phase[j] < 0.0f) phase[j] = 0.0f;
        }

        const float p = phase[j];
        const float shape = (p > 0.0f && curved) ? (std::exp(k * p) - 1.0f) * curveFactor[j] : p;
        const float level = VelocityCurve(0.2f * a * latchedVelocity);
        out[j] = shape * 10.0f * level;
        pluck[j].Set(out[j]);
    }

    envelope.Set(out[0] + (out[1] - out[0]) * 0.1f * mixBalance.Read());
}

}  // namespace qc4
