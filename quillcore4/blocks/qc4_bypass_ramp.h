// Click-free on/off switching shared by the output effects: an effect keeps processing while
// off, and its switch crossfades between the processed block and the dry input over one block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

enum BypassState : int {
    kBypassOff = 0,
    kBypassTurningOn = 1,
    kBypassOn = 2,
    kBypassTurningOff = 3,
};

// An effect's switch is on at this value or more.
constexpr float kBypassOnVolts = 2.0f;

// Switch state of a block from the switch's previous and current value; on at 2 V or more.
inline int BypassStateFrom(float previous, float current) {
    const bool wasOn = previous >= kBypassOnVolts;
    const bool isOn = current >= kBypassOnVolts;
    if (wasOn && isOn) return kBypassOn;
    if (isOn) return kBypassTurningOn;
    if (wasOn) return kBypassTurningOff;
    return kBypassOff;
}

// Replaces or crossfades the n processed samples already written to out with the input.
inline void ApplyBypassRampChannel(const InputBuffer& in, OutputBuffer& out, size_t n, int state) {
    if (state == kBypassOn || n == 0) return;
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float* x = in.GetSamples();
    if (!x) return;
    // An input fed one value per block holds that value over the whole block.
    const size_t stride = in.ReadsSingleValue() ? 0 : 1;
    float* y = out.Last()->samples;
    const float fn = float(n);
    if (state == kBypassOff) {
        // A block is copied whole, four samples at a time (a library copy costs more to start than
        // a block of a few dozen samples takes); a single value fills the block.
        if (stride) {
            size_t i = 0;
            for (; i + 4 <= n; i += 4) Store4(y + i, Load4(x + i));
            for (; i < n; ++i) y[i] = x[i];
        } else {
            std::fill(y, y + n, x[0]);
        }
    } else if (state == kBypassTurningOn) {
        for (size_t i = 0; i < n; ++i) {
            const float t = float(i) / fn;
            y[i] = x[i * stride] * (1.0f - t) + y[i] * t;
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            const float t = float(i) / fn;
            y[i] = x[i * stride] * t + y[i] * (1.0f - t);
        }
    }
}

inline void ApplyBypassRamp(const InputBuffer& in1, const InputBuffer& in2, OutputBuffer& out1, OutputBuffer& out2,
                            size_t n, int state) {
    ApplyBypassRampChannel(in1, out1, n, state);
    ApplyBypassRampChannel(in2, out2, n, state);
}

// Form for DSP classes that keep their channels in arrays.
inline void ApplyBypassRamp(const InputBuffer (&in)[2], OutputBuffer (&out)[2], size_t n, int state) {
    ApplyBypassRamp(in[0], in[1], out[0], out[1], n, state);
}

}  // namespace qc4
