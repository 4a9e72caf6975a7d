/*
 * Moves one stored pitch a step towards the input per block. A constant-rate and an exponential
 * step both start from that value, and their blend is stored for the next block. While inactive it
 * follows the input, so a later glide starts there.
 */
#include "quillcore4/cvutil/qc4_portamento.h"

#include <cmath>

namespace qc4 {

void Portamento::Process(size_t n) {
    const float x = inPitch.Read();
    const float rate = inRate.Read();
    const double t = std::exp2(double(rate));
    const bool active = inActive.Read() >= 2.0f;
    const bool wasLow = inReset.lastValue < 2.0f;
    const bool resetEdge = wasLow && inReset.Read() >= 2.0f;
    const bool first = changed_;
    changed_ = false;
    const float w = inConstProp.Read();

    float y = x;
    if (active && !resetEdge) {
        if (first) {
            y = HasInitialPitch() ? initialPitch : x;
        } else if (t >= 0.000001 && n != 0) {
            const float a = value_;
            float v = 0.2f * w;
            v = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
            // At 48 kHz, t = 0.0625 and n = 256 this gives about 11.7 blocks.
            const float b = float(double(sampleRate_) * t / double(n));
            blocks_ = b;
            // Leaves 1 % of the interval after b blocks, as exp(-4.605) is 0.01.
            k_ = t > 0.000001 ? std::exp(-4.6051702f / b) : 0.0f;
            const float exponential = (x == 0.0f && std::fabs(a) < 0.0000001f) ? 0.0f : k_ * a + (1.0f - k_) * x;
            const float step = 1.0f / b;
            float constant = a;
            if (a < x)
                constant = a + step < x ? a + step : x;
            else if (a > x)
                constant = a - step > x ? a - step : x;
            y = constant * (0.5f + 0.5f * v) + exponential * (0.5f - 0.5f * v);
        }
    }
    value_ = y;
    outPitch.Set(y);
    outActiveLed.Set(active ? 10.0f : 0.0f);
    outResetLed.Set(resetEdge ? 10.0f : 0.0f);
}

}  // namespace qc4
