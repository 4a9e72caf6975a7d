// The fractional read heads and the delay loop around them must give the very same bits however
// their work is arranged: these fingerprints were taken from the plain sample-by-sample reader
// (set up its taps on every sample) and any shortcut in the reader or the loop has to keep them.
// The scenes are chosen to reach the shortcut's edges: delays down to the reader's minimum, where
// a read sees samples written earlier in the same block; an external return closing the loop one
// block late; read positions wrapping round the line and crossing the float binades where an
// advance of one sample is no longer exact; glides of the tuned resonator; clears; odd blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "quillcore4/delays/qc4_audio_delay.h"
#include "support/output_hash.h"

namespace {

// FNV-1a over the bit patterns of the outputs.
using Fingerprint = testsupport::OutputHash;

// Deterministic noise in [-amplitude, amplitude), independent of the library's distributions.
struct Noise {
    uint32_t s = 0x9e3779b9u;
    float Next(float amplitude) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return amplitude * (float(s >> 8) / 8388608.0f - 1.0f);
    }
};

// Knob moves and options applied before each block; block index and the delay as arguments.
template <class D>
using Scene = std::function<void(D&, size_t)>;

template <class D>
uint64_t Play(float fs, size_t blocks, const std::function<size_t(size_t)>& blockSize, const Scene<D>& scene,
              bool returnFromOutput = false, float inputAmplitude = 5.0f) {
    constexpr size_t kChannels = std::extent_v<decltype(D::inSignal)>;
    D d(fs);
    qc4::OutputBuffer in[kChannels];
    qc4::OutputBuffer back[kChannels];
    for (size_t c = 0; c < kChannels; ++c) {
        d.inSignal[c].ReadFrom(&in[c]);
        if (returnFromOutput) d.inFeedbackSignal[c].ReadFrom(&back[c]);
    }
    Noise noise;
    Fingerprint print;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t n = blockSize(b);
        scene(d, b);
        for (size_t c = 0; c < kChannels; ++c) {
            float* s = in[c].BeginWrite(n);
            for (size_t i = 0; i < n; ++i) s[i] = noise.Next(inputAmplitude);
        }
        d.Process(n);
        for (size_t c = 0; c < kChannels; ++c) {
            for (size_t i = 0; i < n; ++i) print.Add(d.outDelayedSignal[c].samples[i]);
            if (returnFromOutput) {
                float* r = back[c].BeginWrite(n);
                for (size_t i = 0; i < n; ++i) r[i] = d.outDelayedSignal[c].samples[i];
            }
        }
    }
    return print.Value();
}

float Triangle(size_t b, size_t period, float lo, float hi) {
    const float x = float(b % period) / float(period);
    return lo + (hi - lo) * (x < 0.5f ? 2.0f * x : 2.0f - 2.0f * x);
}

size_t Block24(size_t) { return 24; }
size_t OddBlocks(size_t b) { return size_t(1 + (b * 37) % 64); }

using Delay4 = qc4::AudioDelay<20, 2, qc4::Lagrange4Interpolator>;
using Delay2 = qc4::AudioDelay<20, 2, qc4::Lagrange2Interpolator>;
using Resonator = qc4::AudioDelay<1, 1, qc4::Lagrange4Interpolator>;

// Delay time swept from about three samples to a quarter second, feedback, both loop filters moving.
template <class D>
void SweptLoop(D& d, size_t b) {
    d.inDelayTime.value = Triangle(b, 700, -14.0f, -2.0f);
    d.inFeedbackAmount.value = 6.0f;
    d.inLowPassCutoff.value = Triangle(b, 300, 2.0f, 6.0f);
    d.inHighPassCutoff.value = Triangle(b, 410, -3.0f, 2.0f);
    d.inMix.value = 5.0f;
}

// Short delays held for a while then jumping: runs of exact one-sample steps at tiny delays.
template <class D>
void SteppedShortDelays(D& d, size_t b) {
    static const float kTimes[] = {-15.0f, -14.2f, -12.0f, -9.5f, -13.7f, -11.0f};
    d.inDelayTime.value = kTimes[(b / 40) % std::size(kTimes)];
    d.inFeedbackAmount.value = 9.0f;
    d.allowNegativeFeedback = b % 200 < 100;
}

struct Case {
    const char* name;
    std::function<uint64_t()> play;
    uint64_t expected;
};

TEST(DelayReaderIdentity, OutputsKeepTheirRecordedBits) {
    const Case cases[] = {
        // 20-second lines at 8 kHz are 2^18 samples: 45 s wraps them and crosses every binade.
        {"fourth order at rest, one second, wrapping", [] {
             return Play<Delay4>(8000.0f, 15000, Block24, [](Delay4&, size_t) {});
         }, 0x48dc96381ef047edull},
        {"fourth order, fractional delay held, wrapping", [] {
             return Play<Delay4>(8000.0f, 15000, Block24, [](Delay4& d, size_t) { d.inDelayTime.value = -3.3f; });
         }, 0x86e0207c2088348aull},
        {"fourth order swept", [] { return Play<Delay4>(48000.0f, 3000, Block24, SweptLoop<Delay4>); }, 0x182c98f09afcf3bcull},
        {"second order swept", [] { return Play<Delay2>(48000.0f, 3000, Block24, SweptLoop<Delay2>); }, 0xbf86df7fb7552010ull},
        {"fourth order stepped short delays, odd blocks", [] {
             return Play<Delay4>(44100.0f, 2400, OddBlocks, SteppedShortDelays<Delay4>);
         }, 0xae1b796b64ad8310ull},
        {"second order stepped short delays", [] {
             return Play<Delay2>(44100.0f, 2400, Block24, SteppedShortDelays<Delay2>);
         }, 0x5a13da68a6a67d92ull},
        {"external return, short delays, filtered", [] {
             return Play<Delay4>(48000.0f, 2400, Block24, [](Delay4& d, size_t b) {
                 SteppedShortDelays(d, b);
                 d.inFeedbackAmount.value = 7.0f;
                 d.filterExternalFeedback = b % 300 < 150;
             }, true);
         }, 0x5fe640afe2175b4eull},
        {"clears and loop filters always on", [] {
             return Play<Delay4>(48000.0f, 2400, OddBlocks, [](Delay4& d, size_t b) {
                 d.inDelayTime.value = Triangle(b, 500, -10.0f, -4.0f);
                 d.inFeedbackAmount.value = 10.0f;
                 d.inClearJack.value = b % 250 < 3 ? 5.0f : 0.0f;
                 d.lowPassAlwaysOn = 1;
                 d.highPassAlwaysOn = 1;
             }, false, 40.0f);
         }, 0x10e5c30aa874cull},
        // A one-second resonator line at 44.1 kHz is 2^16 samples: 3 s wraps it.
        {"resonator glides, wrapping", [] {
             return Play<Resonator>(44100.0f, 5600, Block24, [](Resonator& r, size_t b) {
                 r.resonatorTuning = 1;
                 r.inDelayTime.value = -float(6 + (b / 90) % 7) + 0.01f * float(b % 13);
                 r.inFeedbackAmount.value = 9.5f;
                 r.inLowPassCutoff.value = Triangle(b, 900, 3.0f, 6.5f);
             });
         }, 0x9cce91364744e9f0ull},
        {"resonator at 96 kHz, odd blocks", [] {
             return Play<Resonator>(96000.0f, 3000, OddBlocks, [](Resonator& r, size_t b) {
                 r.resonatorTuning = 1;
                 r.inDelayTime.value = Triangle(b, 400, -13.0f, -5.0f);
                 r.inFeedbackAmount.value = 8.0f;
             });
         }, 0x950ceddfb1b09c90ull},
    };
    for (const Case& c : cases) {
        const uint64_t got = c.play();
        EXPECT_EQ(got, c.expected) << c.name << ": 0x" << std::hex << got;
    }
}

}  // namespace
