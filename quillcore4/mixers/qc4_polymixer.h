// Sums the voices of the patch into one signal per channel. Only as many voices as the current
// polyphony are read; voices the CPU-time saver put to sleep are skipped, and a voice whose sound
// is cut off by a new note fades out across the block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_cpu_time_saver.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

template <size_t Channels>
class Polymixer : public ModuleBase, public PolyphonicCpuTimeSaverUser, public MidiSettingsConsumer {
public:
    explicit Polymixer(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}

    void SetMidiSettings(const MidiSettings& settings) override {
        if (followSettings) voiceCount = settings.EffectivePolyphony();
    }

    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        const float fn = float(n);
        for (size_t c = 0; c < Channels; ++c) {
            OutputBuffer* out = outputs[c].Last();
            for (float& s : out->samples) s = 0.0f;
            float* y = outputs[c].BeginWrite(n);
            if (n == 0) continue;
            for (size_t v = 0; v < voiceCount && v < kMaxPolyphony; ++v) {
                bool include = true;
                bool fade = false;
                if (cpuTimeSaverVoices) {
                    if (cpuTimeSaverVoices->size() < v + 1) {
                        include = false;
                    } else {
                        const CpuTimeSaverVoice& r = (*cpuTimeSaverVoices)[v];
                        include = r.awake || r.forced;
                        fade = r.sleepRequest;
                    }
                }
                InputBuffer& in = inputs[v][c];
                // Unwired inputs read silence: nothing to add.
                if (!include || !in.IsConnected()) continue;
                const float* x = in.GetSamples();
                if (fade) {
                    for (size_t i = 0; i < n; ++i) y[i] += x[i] * (1.0f - float(i) / fn);
                } else {
                    for (size_t i = 0; i < n; ++i) y[i] += x[i];
                }
            }
        }
    }

    InputBuffer inputs[kMaxPolyphony][Channels];
    OutputBuffer outputs[Channels];
    uint64_t voiceCount = kMaxPolyphony;
    bool followSettings = true;
};

}  // namespace qc4
