#include "quillcore4/modules/qc4_internal_stereo_audio_io.h"

#include <cstring>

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

void InternalStereoAudioOut::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float* l = left.GetSamples();
    const float* r = right.GetSamples();
    const bool leftWired = left.IsConnected();
    const bool rightWired = right.IsConnected();
    // Left first: with one host channel both pointers are the same buffer and the right side wins.
    if (hostLeft) {
        const float* src = leftWired ? l : r;
        for (size_t i = 0; i < n; ++i) hostLeft[i] = src[i] * kToHost;
    }
    if (hostRight) {
        const float* src = rightWired ? r : l;
        for (size_t i = 0; i < n; ++i) hostRight[i] = src[i] * kToHost;
    }
}

bool InternalStereoAudioIn::Command(const char* key, double number, void* pointer) {
    if (!key || std::strcmp(key, "io.setInputBuffers") != 0) return false;
    return outputchain::TakeHostBuffers(number, pointer, hostLeft, hostRight);
}

void InternalStereoAudioIn::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    if (hostLeft && hostRight) {
        float* l = left.BeginWrite(n);
        float* r = right.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            l[i] = hostLeft[i] * kFromHost;
            r[i] = hostRight[i] * kFromHost;
        }
        return;
    }
    // No host input this block: the whole buffers go silent, their counts stay.
    OutputBuffer* outs[2] = {left.Last(), right.Last()};
    for (OutputBuffer* b : outs)
        for (float& s : b->samples) s = 0.0f;
}

}  // namespace qc4
