// Per-block steps that the two-channel wave shapers share on top of the oversampling pieces:
// reading a shaping-function selector with its click-free change, reading an input block into
// contiguous samples, and silencing an unconnected channel's output once.
#pragma once

#include <cmath>
#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {
namespace shaper {

/// Nearest integer (halves away from zero) of a selector value limited to +-2^24; NaN gives the
/// lower limit.
inline int SelectorIndex(float v) {
    if (!(v >= -16777216.0f)) v = -16777216.0f;
    if (v > 16777216.0f) v = 16777216.0f;
    return int(std::round(v));
}

/// True when the selector moved by itself (no reset or new wire marked it).
inline bool MovedUnmarked(const InputVar& v) { return v.changedMark == 0.0f && v.HasChanged(); }

/// The function a selector picks this block and whether the block fades out for a change.
struct SelectorStep {
    float active;    ///< value whose function shapes this block
    bool fadeOut;    ///< this block ends at 0 and the next one starts the new function from 0
};

/// Reads the selector. A change seen while the DSP's changed flag (reset) is clear keeps the
/// previous function for this block and fades it out; otherwise the current value is taken.
inline SelectorStep ReadSelector(InputVar& selector, bool resetBlock) {
    if (MovedUnmarked(selector) && !resetBlock) {
        const float previous = selector.lastValue;
        selector.Read();
        return {previous, true};
    }
    return {selector.Read(), false};
}

/// The n samples of an input, through scratch when it delivers one value for the block.
inline const float* InputSamples(const InputBuffer& in, size_t n, float* scratch) {
    const float* x = in.GetSamples();
    if (!in.ReadsSingleValue()) return x;
    for (size_t i = 0; i < n; ++i) scratch[i] = x[0];
    return scratch;
}

/// Zero-fills an unconnected channel's block once; it stays marked silent until written again.
inline void SilenceOnce(OutputBuffer& out) { out.WriteSilence(kMaxBlockSize); }

}  // namespace shaper
}  // namespace qc4
