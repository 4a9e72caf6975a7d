#include "quillcore4/shapers/qc4_wavewrapper.h"

#include <cmath>
#include <cstring>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/shapers/qc4_shaper_block.h"

namespace qc4 {

namespace wavewrapper {

namespace {

// The passes on four vectors of samples of which some are out of the window, for a step that
// cannot carry a sample past the window's far side: each sample is wrapped as its magnitude w
// (below the window v - step = -(|v| + step), rounded alike), so a pass is one comparison, one
// add and one select. The sign goes back on at the end; a sum that came out exactly 0 is +0 as
// the signed form gives it, and a sample that never moved keeps its bits (-0 included).
inline void WrapMirrored(Float4 (&v)[4], Float4 hi, Float4 st, int passes) {
    const Mask4 signBit = {int(0x80000000u), int(0x80000000u), int(0x80000000u), int(0x80000000u)};
    Mask4 bits[4], sign[4], moved[4];
    Float4 w[4];
    for (size_t j = 0; j < 4; ++j) {
        std::memcpy(&bits[j], &v[j], sizeof bits[j]);
        sign[j] = bits[j] & signBit;
        bits[j] &= ~signBit;
        std::memcpy(&w[j], &bits[j], sizeof w[j]);
        moved[j] = w[j] > hi;
    }
    for (int p = 0; p < passes; ++p) {
        Mask4 stillOut = {0, 0, 0, 0};
#pragma GCC unroll 4
        for (size_t j = 0; j < 4; ++j) {
            const Mask4 out = w[j] > hi;
            stillOut |= out;
            w[j] = Select4(out, w[j] + st, w[j]);
        }
        if (!Any4(stillOut)) break;
    }
    for (size_t j = 0; j < 4; ++j) {
        const Mask4 exactZero = moved[j] & (w[j] == Splat4(0.0f));
        std::memcpy(&bits[j], &w[j], sizeof bits[j]);
        bits[j] = (bits[j] ^ (sign[j] & ~exactZero)) & ~(exactZero & signBit);
        std::memcpy(&v[j], &bits[j], sizeof v[j]);
    }
}

}  // namespace

bool Wrap(float* d, size_t count, float threshold, float step, int passes) {
    // Every sample is wrapped on its own, so the passes run per sample while it is out of the
    // window: the same result as pass after pass over the block. Sixteen samples go side by side
    // in four independent vectors (a pass is a short chain of dependent steps; four of them
    // overlap). A lane back in the window stays there, so the passes run on the sixteen until a
    // pass finds none of them out, and a lane that moves at all moves in the first.
    constexpr size_t kLanes = 16;
    const Float4 hi = Splat4(threshold), lo = Splat4(-threshold), st = Splat4(step);
    // A step of at most the window's width never carries a sample past the window's far side,
    // so a sample below the window is the mirror image of one above it (see WrapMirrored).
    const bool mirrored = threshold >= 0.0f && step >= -2.0f * threshold;
    Mask4 movedLanes = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Float4 v[4];
        Mask4 out = {0, 0, 0, 0};
        for (size_t j = 0; j < 4; ++j) {
            v[j] = Load4(d + i + 4 * j);
            out |= (v[j] > hi) | (v[j] < lo);
        }
        if (!Any4(out)) continue;
        movedLanes |= out;
        if (mirrored) {
            WrapMirrored(v, hi, st, passes);
        } else {
            for (int p = 0; p < passes; ++p) {
                Mask4 stillOut = {0, 0, 0, 0};
                for (size_t j = 0; j < 4; ++j) {
                    const Mask4 above = v[j] > hi, below = v[j] < lo;
                    stillOut |= above | below;
                    v[j] = Select4(above, v[j] + st, Select4(below, v[j] - st, v[j]));
                }
                if (!Any4(stillOut)) break;
            }
        }
        for (size_t j = 0; j < 4; ++j) Store4(d + i + 4 * j, v[j]);
    }
    bool moved = Any4(movedLanes);
    for (; i < count; ++i) {
        float v = d[i];
        for (int p = 0; p < passes; ++p) {
            if (v > threshold)
                v += step;
            else if (v < -threshold)
                v -= step;
            else
                break;
            moved = true;
        }
        d[i] = v;
    }
    return moved;
}

}  // namespace wavewrapper

namespace {
inline float Clamp(float v, float lo, float hi) { return !(v >= lo) ? lo : (v > hi ? hi : v); }
}  // namespace

template <size_t C>
void Wavewrapper<C>::SetWrapStep(float modeValue) {
    wrapStep_ = shaper::SelectorIndex(modeValue) == wavewrapper::kHalfWindow ? -5.0f : -10.0f;
}

// The block forms of the two stages, in chunks whose four-times count fits a stage's block.
template <size_t C>
void Wavewrapper<C>::Upsample16(size_t c, const float* x, size_t n, float* out) {
    float quad[4 * kChunk];
    for (size_t k = 0; k < n; k += kChunk) {
        const size_t m = n - k < kChunk ? n - k : kChunk;
        upper_.UpsampleBlock(c, x + k, m, quad);
        lower_.UpsampleBlock(c, quad, 4 * m, out + 16 * k);
    }
}

template <size_t C>
void Wavewrapper<C>::Downsample16(size_t c, const float* in, size_t n, float* y) {
    float quad[4 * kChunk];
    for (size_t k = 0; k < n; k += kChunk) {
        const size_t m = n - k < kChunk ? n - k : kChunk;
        lower_.DownsampleBlock(c, in + 16 * k, 4 * m, quad);
        upper_.DownsampleBlock(c, quad, m, y + k);
    }
}

template <size_t C>
void Wavewrapper<C>::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const bool reset = changed_;
    changed_ = false;
    const bool fadeIn = pending_;
    pending_ = false;

    const int mode = shaper::SelectorIndex(inMode.Peek());
    // A selector marked changed (a new wire) takes its value at once, like a reset.
    const bool marked = inMode.changedMark != 0.0f;
    const shaper::SelectorStep sel = shaper::ReadSelector(inMode, reset);
    if (sel.fadeOut)
        pending_ = true;   // this block keeps the present step
    else if (reset || fadeIn || marked)
        SetWrapStep(sel.active);

    const SwitchReading ac = ReadSwitch(inACCoupling);
    if (ac.changed) dcBlocker_.Set(sampleRate_);

    const bool hq = inHighQuality.Read() >= 2.0f;
    const size_t N = hq ? 16 * n : n;

    if (inTone.HasChanged()) {
        const float tone = inTone.Read();
        tone_.Set(kMiddleC * std::exp2(tone), sampleRate_);
        if (reset) tone_.Clear();
    }

    const RampReading wrap = ReadRamp(inWrap);
    const float wrapStart = Clamp(wrap.start * wrapScale, 0.0f, wrapLimit);
    const float wrapEnd = Clamp(wrap.end * wrapScale, 0.0f, wrapLimit);
    const RampReading bias = ReadRamp(inBias);
    const float biasStart = Clamp(bias.start, -20.0f, 20.0f);
    const float biasEnd = Clamp(bias.end, -20.0f, 20.0f);
    const float inGain = 0.2f * inInputGain.Read();
    const float inStart = fadeIn ? 0.0f : inGain;
    const RampReading outGain = ReadRamp(inOutputGain);
    const float outStart = 0.2f * outGain.start;
    const float outEnd = sel.fadeOut ? 0.0f : 0.2f * outGain.end;

    DriveLed(outHighQualityLed, hq);

    shaper::ChannelWork<C, 16> blocks;
    float* const* work = blocks.channel;
    const bool* connected = blocks.connected;
    shaper::TakeInputs(inAudio, outAudio, outEffectLed, dcBlocker_, n, hq, blocks.channel, blocks.connected,
                       [this](size_t c, const float* x, size_t m, float* up) { Upsample16(c, x, m, up); });
    shaper::DriveChannels<C>(work, connected, N, LinearRamp(inStart, inGain, N), LinearRamp(biasStart, biasEnd, N),
                             LinearRamp(wrapStart, wrapEnd, N));

    float* y[C];
    for (size_t c = 0; c < C; ++c) {
        if (!connected[c]) continue;
        const bool moved = wavewrapper::Wrap(work[c], N, wrapThreshold, wrapStep_, wrapPasses);
        clipper.ApplyBlock(work[c], N);
        y[c] = outAudio[c].BeginWrite(n);
        if (hq)
            Downsample16(c, work[c], n, y[c]);
        else
            for (size_t i = 0; i < n; ++i) y[c][i] = work[c][i];
        DriveLed(outEffectLed[c], moved);
    }

    // The channels' tone filters and DC blockers are recursions of their own: side by side in
    // one loop, each one's latency hides the other's.
    float outGains[kMaxBlockSize];
    LinearRamp(outStart, outEnd, n).Fill(outGains, n);
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < C; ++c) {
            if (!connected[c]) continue;
            float v = tone_.Process(c, y[c][i] + 1e-22f);
            if (ac.on) v = dcBlocker_.Process(c, v);
            y[c][i] = v * outGains[i];
        }

    DriveLed(outModeLed[0], mode == wavewrapper::kHalfWindow);
    DriveLed(outModeLed[1], mode == wavewrapper::kFullWindow);

    if (inAudio[0].IsConnected() && !inAudio[1].IsConnected()) CopyBlock(outAudio[1], outAudio[0], n);
}

template class Wavewrapper<2>;

}  // namespace qc4
