// The mixer of the voices adds each voice's block in the voices' order to a sum that starts at +0
// (a fading voice times 1 - i / n), whatever the block lengths, and leaves +0 past the block.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "quillcore4/mixers/qc4_polymixer.h"
#include "quillcore4/qc4_cpu_time_saver.h"

namespace {

struct SumCase {
    const char* what;
    size_t voices;
    std::vector<size_t> lengths;   // one block each
    uint32_t fading;               // voices asked to sleep (they fade out across the block)
    uint32_t asleep;               // voices the saver holds asleep (left out)
    uint32_t silent;               // voices whose blocks are written as silence
};

// Sample i of voice v, channel c in block b: a few -0 among them, so that the first addition to
// the +0 sum is seen to give +0.
float SampleOf(size_t v, size_t c, size_t b, size_t i) {
    if ((i + v) % 5 == 0) return -0.0f;
    const uint32_t h = uint32_t(v * 7919 + c * 104729 + b * 1299709 + i * 15485863) % 2001u;
    return (float(h) - 1000.0f) * 0.00123f;
}

TEST(VoiceSum, PolymixerAddsTheVoicesInOrderAndClearsPastTheBlock) {
    const SumCase cases[] = {
        {"one voice", 1, {24, 24}, 0, 0, 0},
        {"eight voices, shorter and longer blocks", 8, {24, 7, 256, 13, 1, 24, 3, 39}, 0, 0, 0},
        {"some asleep, some silent", 8, {24, 256, 24, 5}, 0, 0x22, 0x81},
        {"fading voices among steady ones", 6, {24, 17, 256, 24}, 0x0a, 0, 0},
        {"every voice fades", 3, {24, 9, 24}, 0x07, 0, 0},
        {"all silent after sound", 4, {256, 24}, 0, 0, 0x0f},
    };
    for (const SumCase& t : cases) {
        SCOPED_TRACE(t.what);
        qc4::Polymixer<2> mixer(48000.0f);
        mixer.followSettings = false;
        mixer.voiceCount = t.voices;
        std::vector<CpuTimeSaverVoice> records(t.voices);
        for (size_t v = 0; v < t.voices; ++v) {
            records[v].awake = (t.asleep >> v & 1) == 0;
            records[v].sleepRequest = (t.fading >> v & 1) != 0;
        }
        mixer.cpuTimeSaverVoices = &records;
        std::vector<qc4::OutputBuffer> sources(2 * t.voices);
        for (size_t v = 0; v < t.voices; ++v)
            for (size_t c = 0; c < 2; ++c) mixer.inputs[v][c].ReadFrom(&sources[2 * v + c]);
        for (size_t b = 0; b < t.lengths.size(); ++b) {
            const size_t n = t.lengths[b];
            for (size_t v = 0; v < t.voices; ++v)
                for (size_t c = 0; c < 2; ++c) {
                    qc4::OutputBuffer& s = sources[2 * v + c];
                    // Sounding blocks of a silent voice come before its silence.
                    if ((t.silent >> v & 1) != 0 && b > 0) {
                        s.WriteSilence(n);
                        continue;
                    }
                    float* x = s.BeginWrite(n);
                    for (size_t i = 0; i < n; ++i) x[i] = SampleOf(v, c, b, i);
                }
            mixer.Process(n);
            const float fn = float(n);
            for (size_t c = 0; c < 2; ++c) {
                std::vector<float> want(qc4::kMaxBlockSize, 0.0f);
                for (size_t v = 0; v < t.voices; ++v) {
                    if ((t.asleep >> v & 1) != 0) continue;
                    const float* x = sources[2 * v + c].Last()->samples;
                    for (size_t i = 0; i < n; ++i)
                        want[i] += (t.fading >> v & 1) != 0 ? x[i] * (1.0f - float(i) / fn) : x[i];
                }
                EXPECT_EQ(std::memcmp(mixer.outputs[c].Last()->samples, want.data(), sizeof(float) * want.size()), 0)
                    << "block " << b << ", channel " << c;
            }
        }
        for (auto& voice : mixer.inputs)
            for (auto& in : voice) in.ReadDefault();
    }
}

}  // namespace
