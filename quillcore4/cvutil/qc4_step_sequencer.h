// The step engine both eight-step sequencers share: edges of the clock, reset, swap and record
// inputs, the number of steps from the length knob, the position (-1 before the first step) and
// the gate outputs.
// Audio thread; nothing allocates.
#pragma once

#include <cmath>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {
namespace stepseq {

constexpr int kSteps = 8;
constexpr int kBeforeFirstStep = -1;
constexpr float kGateOn = 10.0f;
constexpr float kHighThreshold = 2.0f;

/// Gate reading of an input: rising when the previous value was below 2 and the current is at
/// least 2. Stores the current value as the previous one.
inline bool ReadRising(InputVar& v) {
    const bool was = v.lastValue >= kHighThreshold;
    return v.Read() >= kHighThreshold && !was;
}

/// Number of steps 1..8 from the length knob 0..10 (8.75 and above give 8; NaN gives 1).
inline int StepCount(float length) {
    double n = std::floor(0.8 * double(length));
    if (!(n >= 0.0)) n = 0.0;
    if (n > 7.0) n = 7.0;
    return int(n) + 1;
}

/// The next position after a clock rise: wraps to the first step at the step count.
inline int Advance(int position, int steps) {
    const int next = position + 1;
    return next >= steps ? 0 : next;
}

/// Sets an LED; a dark LED with nothing to show is left alone (most step LEDs, most blocks).
inline void SetLed(OutputLed& led, float level) {
    if (led.value == 0.0f && !(level > 0.0f)) return;
    led.Set(level);
}

/// Clamps a gate output for its LED.
inline float LedLevel(float v) { return v < 0.0f ? 0.0f : (v > 10.0f ? 10.0f : v); }

}  // namespace stepseq
}  // namespace qc4
