// How the utility DSPs read a hybrid audio input (samples, or one CV value per block) and write an
// optional output (a full block for audio readers, one value for CV readers and nobody).
// Audio thread; nothing here allocates.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {
namespace hybrid {

/// True when a cable feeds the input, audio or CV (an unwired input reads the silent block).
inline bool IsFed(const InputBuffer& in) { return in.IsConnected() || in.ReadsSingleValue(); }

/// 0 when the input delivers one value for the whole block (CV-fed or unwired), else 1.
inline size_t Stride(const InputBuffer& in) { return in.IsConnected() && !in.ReadsSingleValue() ? 1 : 0; }

/// True when the input's block is known to be all zeros without looking at every sample: a
/// per-block value of 0, or a source whose zero-filled prefix covers the n samples.
inline bool IsSilent(const InputBuffer& input, size_t n) {
    const InputBuffer* in = input.Last();
    if (in->variableInput) return *in->variableInput->Last()->source == 0.0f;
    if (in->direct) return in->variableSource && *in->direct == 0.0f;
    return in->currentSource->Last()->knownZeroFrames >= n;
}

/// True when the input reads a block whose first n samples are known to be +0 (written as
/// silence), without looking at them; a per-block value never counts.
inline bool IsKnownZeroBlock(const InputBuffer& input, size_t n) {
    const InputBuffer* in = input.Last();
    if (in->variableInput || in->direct) return false;
    return in->currentSource->Last()->knownZeroFrames >= n;
}

/// True when an audio input (or a display tap) reads the output; CV readers do not count.
inline bool HasAudioReader(const OutputBuffer& out) { return out.Last()->readers != 0; }

/// An optional output nobody reads as audio needs only its first sample.
inline bool NeedsOneValue(const OutputBuffer& out) {
    const OutputBuffer* b = out.Last();
    return b->flag && b->readers == 0;
}

/// Makes the output a one-sample block holding v (what a CV input wired to it reads).
inline void WriteOneValue(OutputBuffer& out, float v) {
    float* y = out.BeginWrite(1);
    y[0] = v;
}

/// The silence of an optional output: max(n, 256) frames known to be zero (zeroed only when the
/// block was not zero already).
inline void WriteSilentBlock(OutputBuffer& out, size_t n) {
    const size_t m = n > kMaxBlockSize ? n : kMaxBlockSize;
    OutputBuffer* b = out.Last();
    if (b->knownZeroFrames < m)
        for (float& s : b->samples) s = 0.0f;
    b->knownZeroFrames = m;
    b->frames = m;
}

/// Limits v to [lo, hi]; NaN passes through (callers that index with it guard it themselves).
inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace hybrid
}  // namespace qc4
