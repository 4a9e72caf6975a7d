#include "quillcore4/io/qc4_internal_stereo_audio_io.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "quillcore4/blocks/qc4_block_lanes.h"
#include "quillcore4/blocks/qc4_float4.h"

namespace qc4 {

namespace {
constexpr float kToHost = 0.04f;
constexpr float kFromHost = 25.0f;
}  // namespace

bool outputchain::TakeHostBuffers(double channelCount, void* buffers, float*& left, float*& right) {
    left = nullptr;
    right = nullptr;
    if (!buffers) return false;
    // Range-checked before the conversion, which is undefined for negative or huge values.
    if (!(channelCount >= 1.0 && channelCount < 3.0)) return false;
    const uint64_t count = uint64_t(channelCount);
    float* const* channels = static_cast<float* const*>(buffers);
    if (!channels[0]) return false;
    // A missing second channel is taken as mono rather than writing through a null pointer.
    if (count == 1 || !channels[1]) {
        left = right = channels[0];
    } else {
        left = channels[0];
        right = channels[1];
    }
    return true;
}

bool InternalStereoAudioOut::Command(const char* key, double number, void* pointer) {
    if (!key || std::strcmp(key, "io.setOutputBuffers") != 0) return false;
    return outputchain::TakeHostBuffers(number, pointer, hostLeft, hostRight);
}

namespace {
// Copies at host scale. A sample that is not a finite number would reach the host as a constant
// full-scale level once the host side clips it (an undefined value clips to the negative end):
// it goes out as silence instead. Returns whether there was one.
bool CopyToHost(const float* src, float* dst, size_t n) {
    // Four at a time: a lane is finite when its magnitude is at most the largest float (NaN never is).
    const Float4 scale = Splat4(kToHost), largest = Splat4(std::numeric_limits<float>::max());
    Mask4 wild = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 v = Load4(src + i) * scale;
        const Mask4 finite = Magnitude4(v) <= largest;
        Store4(dst + i, Select4(finite, v, Splat4(0.0f)));
        wild |= ~finite;
    }
    bool nonFinite = Any4(wild);
    for (; i < n; ++i) {
        const float v = src[i] * kToHost;
        if (std::isfinite(v)) {
            dst[i] = v;
        } else {
            dst[i] = 0.0f;
            nonFinite = true;
        }
    }
    return nonFinite;
}
}  // namespace

void InternalStereoAudioOut::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float* l = left.GetSamples();
    const float* r = right.GetSamples();
    const bool leftWired = left.IsConnected();
    const bool rightWired = right.IsConnected();
    hadNonFinite_ = false;
    // Left first: with one host channel both pointers are the same buffer and the right side wins.
    if (hostLeft) hadNonFinite_ |= CopyToHost(leftWired ? l : r, hostLeft, n);
    if (hostRight) hadNonFinite_ |= CopyToHost(rightWired ? r : l, hostRight, n);
}

bool InternalStereoAudioIn::Command(const char* key, double number, void* pointer) {
    if (!key || std::strcmp(key, "io.setInputBuffers") != 0) return false;
    return outputchain::TakeHostBuffers(number, pointer, hostLeft, hostRight);
}

namespace {
// Copies at patch scale. A host sample that is not a finite number (or one whose patch-scale
// value is not) comes in as silence, so that what follows it still plays. Returns whether there
// was one.
bool CopyFromHost(const float* src, float* dst, size_t n) {
    const Float4 scale = Splat4(kFromHost), largest = Splat4(std::numeric_limits<float>::max());
    Mask4 wild = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 v = Load4(src + i) * scale;
        const Mask4 finite = Magnitude4(v) <= largest;
        Store4(dst + i, Select4(finite, v, Splat4(0.0f)));
        wild |= ~finite;
    }
    bool nonFinite = Any4(wild);
    for (; i < n; ++i) {
        const float v = src[i] * kFromHost;
        if (std::isfinite(v)) {
            dst[i] = v;
        } else {
            dst[i] = 0.0f;
            nonFinite = true;
        }
    }
    return nonFinite;
}
}  // namespace

void InternalStereoAudioIn::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    hadNonFinite_ = false;
    if (hostLeft && hostRight) {
        float* l = left.BeginWrite(n);
        float* r = right.BeginWrite(n);
        hadNonFinite_ |= CopyFromHost(hostLeft, l, n);
        hadNonFinite_ |= CopyFromHost(hostRight, r, n);
        return;
    }
    // No host input this block: the whole buffers go silent, their counts stay.
    OutputBuffer* outs[2] = {left.Last(), right.Last()};
    for (OutputBuffer* b : outs)
        for (float& s : b->samples) s = 0.0f;
}

}  // namespace qc4
