// The host audio input scales a block whose gain stands still by one factor instead of working the
// ramp out sample by sample. A twin that always works out the ramp must give the same samples and
// LEDs bit for bit, through standing gains of every kind (zero of both signs, clamped at either
// end, not finite) and gains that move between blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "quillcore4/io/qc4_stereo_audio_in.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

struct GainCase {
    const char* name;
    std::vector<float> gains;   // one per stretch of blocks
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
        std::unique_ptr<qc4::StereoAudioIn> twins[2] = {std::make_unique<qc4::StereoAudioIn>(48000.0f),
                                                        std::make_unique<qc4::StereoAudioIn>(48000.0f)};
        twins[1]->shortcutSteadyGain = false;
        qc4::OutputBuffer feed[2];
        for (auto& in : twins) {
            in->left.ReadFrom(&feed[0]);
            in->right.ReadFrom(&feed[1]);
        }
        size_t b = 0, mismatches = 0;
        for (float gain : c.gains)
            for (size_t k = 0; k < blocksPerStretch; ++k, ++b) {
                for (int ch = 0; ch < 2; ++ch) {
                    float* x = feed[ch].BeginWrite(block);
                    for (size_t i = 0; i < block; ++i)
                        x[i] = (ch ? -0.7f : 0.9f) * std::sin(0.05f * float(b * block + i) + float(ch));
                }
                for (auto& in : twins) {
                    in->gain.value = gain;
                    in->Process(block);
                }
                bool same = std::memcmp(twins[0]->outLeft.Last()->samples, twins[1]->outLeft.Last()->samples,
                                        block * sizeof(float)) == 0 &&
                            std::memcmp(twins[0]->outRight.Last()->samples, twins[1]->outRight.Last()->samples,
                                        block * sizeof(float)) == 0;
                for (int ch = 0; ch < 2; ++ch) {
                    same = same && twins[0]->clipLeds[ch].value == twins[1]->clipLeds[ch].value;
                    for (int led = 0; led < 5; ++led)
                        same = same && twins[0]->levelLeds[ch][led].value == twins[1]->levelLeds[ch][led].value;
                }
                if (!same && mismatches++ < 3) ADD_FAILURE() << c.name << ": block " << b << " differs";
            }
        EXPECT_EQ(mismatches, 0u) << c.name;
        for (auto& in : twins) {
            in->left.ReadDefault();
            in->right.ReadDefault();
        }
    }
}

}  // namespace
