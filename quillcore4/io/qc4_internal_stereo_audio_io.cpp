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

// Whether key spells text. Compared here, not by the C library's strcmp: the host buffers are
// handed over in every engine block, and that library's code is fetched afresh in a block after
// the audio thread slept.
bool KeyIs(const char* key, const char* text) {
    while (*text && *key == *text) ++key, ++text;
    return *key == *text;
}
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
    if (!key || !KeyIs(key, "io.setOutputBuffers")) return false;
    return outputchain::TakeHostBuffers(number, pointer, hostLeft, hostRight);
}

namespace {
// Copies scaled by `scale` (to host scale on the way out, to patch scale on the way in). A sample
// that is not a finite number, or whose scaled value is not, goes across as silence: on the way
// out the host side would clip it to a constant full-scale level (an undefined value clips to the
// negative end), on the way in it would poison what follows it. Returns whether there was one.
bool CopyScaledFinite(const float* src, float* dst, size_t n, float scale) {
    // Four at a time: a lane is finite when its magnitude is at most the largest float (NaN never is).
    const Float4 scale4 = Splat4(scale), largest = Splat4(std::numeric_limits<float>::max());
    Mask4 wild = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 v = Load4(src + i) * scale4;
        const Mask4 finite = Magnitude4(v) <= largest;
        Store4(dst + i, Select4(finite, v, Splat4(0.0f)));
        wild |= ~finite;
    }
    bool nonFinite = Any4(wild);
    for (; i < n; ++i) {
        const float v = src[i] * scale;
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
    if (hostLeft) hadNonFinite_ |= CopyScaledFinite(leftWired ? l : r, hostLeft, n, kToHost);
    if (hostRight) hadNonFinite_ |= CopyScaledFinite(rightWired ? r : l, hostRight, n, kToHost);
}

bool InternalStereoAudioIn::Command(const char* key, double number, void* pointer) {
    if (!key || !KeyIs(key, "io.setInputBuffers")) return false;
    return outputchain::TakeHostBuffers(number, pointer, hostLeft, hostRight);
}


void InternalStereoAudioIn::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    hadNonFinite_ = false;
    if (hostLeft && hostRight) {
        float* l = left.BeginWrite(n);
        float* r = right.BeginWrite(n);
        hadNonFinite_ |= CopyScaledFinite(hostLeft, l, n, kFromHost);
        hadNonFinite_ |= CopyScaledFinite(hostRight, r, n, kFromHost);
        return;
    }
    // No host input this block: the whole buffers go silent, their counts stay.
    OutputBuffer* outs[2] = {left.Last(), right.Last()};
    for (OutputBuffer* b : outs)
        for (float& s : b->samples) s = 0.0f;
}

}  // namespace qc4
