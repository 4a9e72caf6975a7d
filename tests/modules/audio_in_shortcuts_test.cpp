// The host audio input's shortcuts, each against a twin without it: a block whose gain stands
// still is scaled by one factor instead of the ramp worked out sample by sample, and the two
// channels' level detectors run side by side instead of one after the other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "quillcore4/io/qc4_stereo_audio_in.h"
#include "support/stereo_twins.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

struct GainCase {
    const char* name;
    std::vector<float> gains;   // one per stretch of blocks
};

// Two inputs fed the same two channels, the second with one shortcut switched off by the test.
struct AudioInTwins {
    std::unique_ptr<qc4::StereoAudioIn> twins[2];
    qc4::OutputBuffer feed[2];

    explicit AudioInTwins(float rate)
        : twins{std::make_unique<qc4::StereoAudioIn>(rate), std::make_unique<qc4::StereoAudioIn>(rate)} {
        for (auto& in : twins) {
            in->left.ReadFrom(&feed[0]);
            in->right.ReadFrom(&feed[1]);
        }
    }
    ~AudioInTwins() {
        for (auto& in : twins) {
            in->left.ReadDefault();
            in->right.ReadDefault();
        }
    }

    /// Writes the next block of both channels from sample(i, channel) at the block's start i0.
    template <class Sample>
    void Feed(size_t i0, size_t n, Sample sample) {
        for (int ch = 0; ch < 2; ++ch) {
            float* x = feed[ch].BeginWrite(n);
            for (size_t i = 0; i < n; ++i) x[i] = sample(i0 + i, ch);
        }
    }

    /// True when both twins' clip and level LEDs show the same.
    bool SameLeds() const {
        for (int ch = 0; ch < 2; ++ch) {
            if (twins[0]->clipLeds[ch].value != twins[1]->clipLeds[ch].value) return false;
            for (int led = 0; led < 5; ++led)
                if (twins[0]->levelLeds[ch][led].value != twins[1]->levelLeds[ch][led].value) return false;
        }
        return true;
    }
};

TEST(AudioInSteadyGain, OneFactorPerBlockGivesTheSamplesOfTheRamp) {
    const GainCase cases[] = {
        {"default", {5.0f}},
        {"zero and minus zero", {0.0f, -0.0f, 0.0f}},
        {"clamped low and high", {-3.0f, 80.0f}},
        {"moving between standing values", {1.0f, 2.5f, 2.5f, 9.0f, 0.5f}},
        {"infinite", {kInf, 4.0f, -kInf, 4.0f}},
        {"not a number", {std::nanf(""), 4.0f}},
    };
    const size_t block = 24, blocksPerStretch = 6;
    for (const GainCase& c : cases) {
        AudioInTwins t(48000.0f);
        auto& twins = t.twins;
        twins[1]->shortcutSteadyGain = false;
        size_t b = 0, mismatches = 0;
        for (float gain : c.gains)
            for (size_t k = 0; k < blocksPerStretch; ++k, ++b) {
                t.Feed(b * block, block,
                       [](size_t i, int ch) { return (ch ? -0.7f : 0.9f) * std::sin(0.05f * float(i) + float(ch)); });
                for (auto& in : twins) {
                    in->gain.value = gain;
                    in->Process(block);
                }
                const bool same = testsupport::SameSamples(twins[0]->outLeft, twins[1]->outLeft, block) &&
                                  testsupport::SameSamples(twins[0]->outRight, twins[1]->outRight, block) && t.SameLeds();
                if (!same && mismatches++ < 3) ADD_FAILURE() << c.name << ": block " << b << " differs";
            }
        EXPECT_EQ(mismatches, 0u) << c.name;
    }
}

uint64_t Bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Signals that take every branch of the detectors: silence, a sine, clipping at either end, a
// fall from loud to quiet (the release), infinities and not-a-number, subnormals and -0.
TEST(AudioInDetectors, BothChannelsAtOnceMatchOneAtATime) {
    struct Signal {
        const char* name;
        float (*sample)(size_t i, int channel);
    } signals[] = {
        {"silence", [](size_t, int) { return 0.0f; }},
        {"sine", [](size_t i, int c) { return (c ? 0.4f : 0.9f) * std::sin(0.02f * float(i)); }},
        {"clipping both ways", [](size_t i, int c) { return (c ? -200.0f : 150.0f) * std::sin(0.001f * float(i)); }},
        {"loud then quiet", [](size_t i, int c) { return i < 500 ? (c ? 0.7f : -0.9f) : 1e-3f; }},
        {"infinities", [](size_t i, int c) { return i % 50 == size_t(c) ? (c ? -kInf : kInf) : 0.1f; }},
        {"not a number", [](size_t i, int c) { return i == 300 + size_t(c) ? std::nanf("") : 0.3f; }},
        {"subnormal and negative zero", [](size_t i, int c) { return i % 2 ? (c ? -2e-41f : 1e-39f) : -0.0f; }},
    };
    const size_t block = 24, blocks = 60;
    for (const Signal& signal : signals) {
        AudioInTwins t(44100.0f);
        auto& twins = t.twins;
        twins[1]->pairDetectors = false;
        size_t mismatches = 0;
        for (size_t b = 0; b < blocks; ++b) {
            t.Feed(b * block, block, signal.sample);
            for (auto& in : twins) in->Process(block);
            bool same = t.SameLeds();
            for (int ch = 0; ch < 2; ++ch) {
                const auto& d0 = twins[0]->detectors[ch];
                const auto& d1 = twins[1]->detectors[ch];
                same = same && Bits(double(d0.meanSquare)) == Bits(double(d1.meanSquare)) &&
                       Bits(d0.integrator) == Bits(d1.integrator) && Bits(d0.envelope) == Bits(d1.envelope) &&
                       d0.clip == d1.clip;
            }
            if (!same && mismatches++ < 3) ADD_FAILURE() << signal.name << ": block " << b << " differs";
        }
        EXPECT_EQ(mismatches, 0u) << signal.name;
    }
}

}  // namespace
