// Twin tests of a stereo effect: two copies fed the same blocks, one free to take a shortcut and
// one made to do the full work. The feed they share and the comparison of what they give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "quillcore4/qc4_module_base.h"
#include "support/lcg_noise.h"

namespace testsupport {

/// Two channels of noise at a level, or silence.
struct StereoNoiseFeed {
    qc4::OutputBuffer left, right;
    LcgNoise noise;
    float level;

    explicit StereoNoiseFeed(uint32_t seed, float level = 0.5f) : noise{seed}, level(level) {}

    /// Writes the next n samples of both channels: noise when sound, else silence.
    void Next(size_t n, bool sound) {
        if (!sound) {
            left.WriteSilence(n);
            right.WriteSilence(n);
            return;
        }
        float* l = left.BeginWrite(n);
        float* r = right.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            l[i] = level * noise.Next();
            r[i] = level * noise.Next();
        }
    }
};

/// Two copies of a stereo effect at one rate, both reading one noise feed from the start and
/// unwired from it before either goes.
template <class Dsp>
struct StereoTwins {
    StereoNoiseFeed feed;
    std::unique_ptr<Dsp> twins[2];

    StereoTwins(float rate, uint32_t seed, float level = 0.5f)
        : feed(seed, level), twins{std::make_unique<Dsp>(rate), std::make_unique<Dsp>(rate)} {
        for (auto& d : twins) {
            d->inAudioLeft.ReadFrom(&feed.left);
            d->inAudioRight.ReadFrom(&feed.right);
        }
    }
    ~StereoTwins() {
        for (auto& d : twins) {
            d->inAudioLeft.ReadDefault();
            d->inAudioRight.ReadDefault();
        }
    }
    StereoTwins(const StereoTwins&) = delete;
    StereoTwins& operator=(const StereoTwins&) = delete;
};

/// True when the two buffers hold the same n samples, bit for bit.
inline bool SameSamples(const qc4::OutputBuffer& a, const qc4::OutputBuffer& b, size_t n) {
    return std::memcmp(a.Last()->samples, b.Last()->samples, n * sizeof(float)) == 0;
}

/// True when two stereo effects' last blocks of n samples are the same on both channels.
template <class Dsp>
bool SameStereoBlock(const Dsp& a, const Dsp& b, size_t n) {
    return SameSamples(a.outAudioLeft, b.outAudioLeft, n) && SameSamples(a.outAudioRight, b.outAudioRight, n);
}

}  // namespace testsupport
