// Start and end values of a CV input ramped across one block.
#pragma once

#include "quillcore4/qc4_module_base.h"

namespace qc4 {
namespace outputchain {

// Returns the current value and stores the ramp's start in start: the previous block's value,
// or the current one after a reset, a new connection, or when the input comes back from the
// "unconnected" marker (-100000) of plain inputs.
inline float ReadRamped(InputVar& v, float& start) {
    const float current = v.Peek();
    if (v.changedMark != 0.0f || (v.lastValue <= -90000.0f && current > -90000.0f))
        start = current;
    else
        start = v.lastValue;
    v.lastValue = current;
    v.changedMark = 0.0f;
    return current;
}

// The top of the gain and trim knobs that span 0.1 to 10 times (20 dB each way), in octaves.
constexpr float kTenfoldOctaves = 3.321928f;

// ReadRamped with both ends held at or below top. A gain, level or trim whose exponent a
// modulation drives past its knob's top adds no more than the top gives, so that what follows
// it stays bounded; below the top nothing changes.
inline float ReadRampedAtMost(InputVar& v, float& start, float top) {
    const float current = ReadRamped(v, start);
    if (!(start <= top)) start = top;
    return current <= top ? current : top;
}

// v held at or below top (a value that is not a number becomes top).
inline float AtMost(float v, float top) { return v <= top ? v : top; }

}  // namespace outputchain
}  // namespace qc4
