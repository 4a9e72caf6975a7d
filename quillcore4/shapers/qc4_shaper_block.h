// Per-block steps that the two-channel wave shapers share on top of the oversampling pieces:
// reading a shaping-function selector with its click-free change, reading an input block into
// contiguous samples, silencing an unconnected channel's output once, taking both channels'
// inputs, and the four-wide block steps of the drive, the gains and the beyond-the-window test.
#pragma once

#include <cmath>
#include <cstddef>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_shaper_oversampling.h"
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

/// True when any of the count samples lies beyond +-limit (a NaN does not).
inline bool AnyBeyond(const float* d, size_t count, float limit) {
    const Float4 hi = Splat4(limit), lo = Splat4(-limit);
    Mask4 beyond = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const Float4 v = Load4(d + i);
        beyond |= (v > hi) | (v < lo);
    }
    bool any = Any4(beyond);
    for (; i < count; ++i) any = any || d[i] > limit || d[i] < -limit;
    return any;
}

/// d[i] *= gain[i], four at a time.
inline void MultiplyBlock(float* d, const float* gain, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) Store4(d + i, Load4(d + i) * Load4(gain + i));
    for (; i < count; ++i) d[i] *= gain[i];
}

/// Both channels' working blocks of up to Factor x kMaxBlockSize samples (on the stack of the
/// block that uses them), with the pointers the block steps take and the channels connected.
template <size_t C, size_t Factor>
struct ChannelWork {
    float samples[C][Factor * kMaxBlockSize];
    float* channel[C];
    bool connected[C];
    ChannelWork() {
        for (size_t c = 0; c < C; ++c) channel[c] = samples[c];
    }
};

/// Takes each connected channel's n input samples into work[c], through upsample(c, x, n,
/// work[c]) in high quality; an unconnected channel forgets its DC-blocker history, darkens its
/// effect LED and is silenced. Both inputs are taken before any output is written (a wire from the
/// shaper's own output reads a copy of its previous block).
template <size_t C, class Upsample>
void TakeInputs(const InputBuffer (&in)[C], OutputBuffer (&out)[C], OutputLed (&effectLeds)[C], DCBlocker& dc,
                size_t n, bool hq, float* const* work, bool* connected, Upsample upsample) {
    float scratch[kMaxBlockSize];
    for (size_t c = 0; c < C; ++c) {
        connected[c] = in[c].IsConnected();
        if (!connected[c]) {
            dc.ClearChannel(c);
            DriveLed(effectLeds[c], false);
            SilenceOnce(out[c]);
            continue;
        }
        const float* x = InputSamples(in[c], n, scratch);
        if (hq)
            upsample(c, x, n, work[c]);
        else
            for (size_t i = 0; i < n; ++i) work[c][i] = x[i];
    }
}

/// Ramp values formed at a time: each is formed once for all channels.
constexpr size_t kRampChunk = 64;

/// work[c][i] = (work[c][i] x gain + bias) x factor on the connected channels, each ramp stepping
/// once per sample.
template <size_t C>
void DriveChannels(float* const* work, const bool* connected, size_t count, LinearRamp gain, LinearRamp bias,
                   LinearRamp factor) {
    for (size_t at = 0; at < count; at += kRampChunk) {
        const size_t m = count - at < kRampChunk ? count - at : kRampChunk;
        float g[kRampChunk], b[kRampChunk], f[kRampChunk];
        gain.Fill(g, m);
        bias.Fill(b, m);
        factor.Fill(f, m);
        for (size_t c = 0; c < C; ++c)
            if (connected[c]) DriveBlock(work[c] + at, g, b, f, m);
    }
}

/// work[c][i] *= the ramp's value i on the connected channels.
template <size_t C>
void ScaleChannels(float* const* work, const bool* connected, size_t count, LinearRamp gain) {
    for (size_t at = 0; at < count; at += kRampChunk) {
        const size_t m = count - at < kRampChunk ? count - at : kRampChunk;
        float g[kRampChunk];
        gain.Fill(g, m);
        for (size_t c = 0; c < C; ++c)
            if (connected[c]) MultiplyBlock(work[c] + at, g, m);
    }
}

}  // namespace shaper
}  // namespace qc4
