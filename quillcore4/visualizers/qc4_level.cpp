/*
 * Tracks the lowest and highest input in whole millivolts, packed into one atomic word so that a
 * reader gets both from the same block. Process takes a waiting reset first; the next usable
 * sample then starts the new range, and the old one stays published until then. The mode input
 * affects only the LEDs and the flag.
 */
#include "quillcore4/visualizers/qc4_level.h"

#include <cmath>

namespace qc4 {

namespace {

constexpr float kOn = 10.0f;
constexpr float kGateThreshold = 2.0f;

}  // namespace

void Level::Process(size_t n) {
    const bool changed = inMode.HasChanged();
    const float c = inMode.Read();
    const bool unipolar = c >= kGateThreshold;
    outUnipolarLed.Set(unipolar ? kOn : 0.0f);
    outBipolarLed.Set(c < kGateThreshold ? kOn : 0.0f);
    if (changed) unipolar_.store(unipolar ? 1 : 0, std::memory_order_relaxed);

    if (resetRequest_.load(std::memory_order_acquire) != 0) {
        hasValue_ = false;
        resetRequest_.store(0, std::memory_order_relaxed);
    }

    const bool fullBlock = inSignal.IsConnected() && !inSignal.ReadsSingleValue();
    const size_t count = fullBlock ? n : 1;
    const float* x = inSignal.GetSamples();
    uint64_t word = range_.load(std::memory_order_relaxed);
    int32_t minimum = MinimumOf(word), maximum = MaximumOf(word);
    for (size_t i = 0; i < count; ++i) {
        // Adding 0.5 before the floor rounds to the nearest millivolt on both sides of zero:
        // 0.0016 becomes 2 and -0.0016 becomes -2.
        const float scaled = 1000.0f * x[i] + 0.5f;
        // A sample that is not a number has no level: it leaves the range as it is.
        if (std::isnan(scaled)) continue;
        // Limited while still a float, because converting an infinite or out-of-range value to
        // int32_t is undefined.
        const float limited = std::fmin(std::fmax(scaled, -float(kLimitMillivolts)), float(kLimitMillivolts));
        const int32_t w = int32_t(std::floor(limited));
        if (!hasValue_) {
            minimum = maximum = w;
            hasValue_ = true;
        } else {
            if (w < minimum) minimum = w;
            if (w > maximum) maximum = w;
        }
    }
    range_.store(Pack(minimum, maximum), std::memory_order_release);
}

}  // namespace qc4
