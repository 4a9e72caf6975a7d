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

}  // namespace outputchain
}  // namespace qc4
