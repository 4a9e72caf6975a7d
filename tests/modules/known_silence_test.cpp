// Silence that is known as such (written as silence, so readers need not look at it) must give
// exactly the bits that the same zeros give when they were written as ordinary samples: the
// output module's mixer and stage and the voices' mixer pass known silence on without
// computing it, and only where the computation could not give anything but +0. (Not the output
// effects: the output VCA after them, given known silence, stops smoothing its gain.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/io/qc4_stereo_audio_out.h"
#include "quillcore4/mixers/qc4_polymixer.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A source block of zeros, either written as silence (known) or as plain samples (not known).
struct ZeroSource {
    qc4::OutputBuffer buffer;
    void Write(size_t n, bool known) {
        if (known) {
            buffer.WriteSilence(n);
        } else {
            float* y = buffer.BeginWrite(n);
            for (size_t i = 0; i < n; ++i) y[i] = 0.0f;
        }
    }
};

bool SameBits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// One gain and pan setting of an output channel over two blocks (the second ramps to it), and
// the output stage's gain.
struct ChannelKnobs {
    const char* name;
    float gainBefore, gain, panBefore, pan, stageGain;
};

const ChannelKnobs kChannelKnobs[] = {
    {"unity", 5.0f, 5.0f, 0.0f, 0.0f, 5.0f},
    {"gain and pan ramping", 2.0f, 9.0f, -5.0f, 3.0f, 5.0f},
    {"negative gain", -3.0f, -3.0f, 1.0f, 1.0f, 5.0f},
    {"-0 gain", -0.0f, -0.0f, 0.0f, 0.0f, 5.0f},
    {"NaN gain", kNaN, kNaN, 0.0f, 0.0f, 5.0f},
    {"infinite gain", kInf, kInf, 0.0f, 0.0f, 5.0f},
    {"huge gains ramping apart", -3e38f, 3e38f, 0.0f, 0.0f, 5.0f},
    {"NaN pan", 5.0f, 5.0f, kNaN, kNaN, 5.0f},
    {"stage gain -0", 5.0f, 5.0f, 0.0f, 0.0f, -0.0f},
    {"stage gain NaN", 5.0f, 5.0f, 0.0f, 0.0f, kNaN},
    {"stage gain below 0", 5.0f, 5.0f, 0.0f, 0.0f, -2.0f},
};

// The output module's mixer and stage over silent channels, known or not: the same bits.
TEST(KnownSilence, OutputMixerAndStageGiveTheBitsOfTheComputedSilence) {
    for (const ChannelKnobs& k : kChannelKnobs) {
        std::vector<float> outputs[2];
        for (int known = 0; known < 2; ++known) {
            qc4::StereoAudioOutWithMixer<4> dsp(48000.0f);
            ZeroSource a, b;
            dsp.inputs[0].ReadFrom(&a.buffer);
            dsp.inputs[1].ReadFrom(&b.buffer);
            dsp.stage.gain.value = k.stageGain;
            for (const auto& step : {std::pair<float, float>{k.gainBefore, k.panBefore}, {k.gain, k.pan}}) {
                dsp.gains[0].value = step.first;
                dsp.pans[0].value = step.second;
                const size_t n = 24;
                a.Write(n, known != 0);
                b.Write(n, known != 0);
                dsp.Process(n);
                for (qc4::OutputBuffer* o : {&dsp.stage.outLeft, &dsp.stage.outRight})
                    outputs[known].insert(outputs[known].end(), o->Last()->samples, o->Last()->samples + n);
            }
            dsp.inputs[0].ReadDefault();
            dsp.inputs[1].ReadDefault();
        }
        ASSERT_EQ(outputs[0].size(), outputs[1].size());
        EXPECT_TRUE(SameBits(outputs[0].data(), outputs[1].data(), outputs[0].size())) << k.name;
    }
}

// Known silence through a unity stage stays known, so the effects after it can rely on it.
TEST(KnownSilence, OutputStagePassesKnownSilenceOnAsKnown) {
    qc4::StereoAudioOutWithMixer<4> dsp(48000.0f);
    ZeroSource a;
    dsp.inputs[0].ReadFrom(&a.buffer);
    a.Write(24, true);
    dsp.Process(24);
    EXPECT_GE(dsp.stage.outLeft.Last()->knownZeroFrames, 24u);
    EXPECT_GE(dsp.stage.outRight.Last()->knownZeroFrames, 24u);
    dsp.inputs[0].ReadDefault();
}

// The output mixer's buses are cleared whole unless still marked silent from the last block: after
// sound, silence, more silence and sound again at other block lengths, each bus holds exactly the
// block's sum and +0 everywhere after it, and a silent block is all +0 and known as such.
TEST(KnownSilence, OutputMixerBusesHoldOnlyTheBlocksSum) {
    qc4::StereoAudioOutWithMixer<4> dsp(48000.0f);
    ZeroSource silent;
    qc4::OutputBuffer sound;
    dsp.inputs[0].ReadFrom(&sound);
    dsp.inputs[1].ReadFrom(&silent.buffer);
    dsp.pans[0].value = -2.0f;
    const struct {
        size_t n;
        bool sounds;
    } blocks[] = {{24, true}, {24, false}, {24, false}, {40, true}, {7, true}, {256, false}, {256, false}, {13, true}};
    for (size_t b = 0; b < std::size(blocks); ++b) {
        const size_t n = blocks[b].n;
        if (blocks[b].sounds) {
            float* y = sound.BeginWrite(n);
            for (size_t i = 0; i < n; ++i) y[i] = 0.25f + 0.01f * float(i + b);
        } else {
            sound.WriteSilence(n);
        }
        silent.Write(n, true);
        dsp.Process(n);
        const float gain = 5.0f * 0.2f, angle = -2.0f * 0.2f * 0.7853982f + 0.7853982f;
        const float factor[2] = {std::cos(angle), std::sin(angle)};
        for (int side = 0; side < 2; ++side) {
            const qc4::OutputBuffer* bus = (side ? dsp.rightBus : dsp.leftBus).Last();
            std::vector<float> expected(qc4::kMaxBlockSize, 0.0f);
            if (blocks[b].sounds)
                for (size_t i = 0; i < n; ++i) expected[i] = 0.0f + sound.samples[i] * gain * factor[side];
            EXPECT_TRUE(SameBits(bus->samples, expected.data(), qc4::kMaxBlockSize)) << "block " << b << ", side " << side;
            if (!blocks[b].sounds) {
                EXPECT_EQ(bus->knownZeroFrames, qc4::kMaxBlockSize) << "block " << b;
            }
        }
    }
    dsp.inputs[0].ReadDefault();
    dsp.inputs[1].ReadDefault();
}

// The mixer of the voices: silent voices among sounding ones, a fading one, then all silent.
TEST(KnownSilence, PolymixerGivesTheBitsOfTheComputedSum) {
    std::vector<float> outputs[2];
    for (int known = 0; known < 2; ++known) {
        qc4::Polymixer<2> mixer(48000.0f);
        mixer.voiceCount = 3;
        std::vector<CpuTimeSaverVoice> records(3);
        for (auto& r : records) r.awake = true;
        mixer.cpuTimeSaverVoices = &records;
        ZeroSource silent[3];
        qc4::OutputBuffer sound;
        for (size_t v = 0; v < 3; ++v)
            for (size_t c = 0; c < 2; ++c) mixer.inputs[v][c].ReadFrom(v == 1 ? &sound : &silent[v].buffer);
        const size_t n = 24;
        for (int block = 0; block < 4; ++block) {
            records[2].sleepRequest = block == 1;
            float* y = sound.BeginWrite(n);
            for (size_t i = 0; i < n; ++i) y[i] = block < 2 ? -0.5f + 0.03f * float(i) : 0.0f;
            for (ZeroSource& s : silent) s.Write(n, known != 0);
            if (block >= 2) {
                // The sounding voice falls silent too: written as silence when known.
                if (known) sound.WriteSilence(n);
            }
            mixer.Process(n);
            for (const qc4::OutputBuffer& o : mixer.outputs)
                outputs[known].insert(outputs[known].end(), o.Last()->samples, o.Last()->samples + n);
        }
        for (auto& voice : mixer.inputs)
            for (auto& in : voice) in.ReadDefault();
    }
    EXPECT_TRUE(SameBits(outputs[0].data(), outputs[1].data(), outputs[0].size()));
}

}  // namespace
