// Sums the voices of the patch into one signal per channel. Only as many voices as the current
// polyphony are read; voices the CPU-time saver put to sleep are skipped, and a voice whose sound
// is cut off by a new note fades out across the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quillcore4/blocks/qc4_block_lanes.h"
#include "quillcore4/blocks/qc4_hybrid_io.h"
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
        // The saver's verdict on a voice holds for all its channels: asked once per voice.
        size_t picked[kMaxPolyphony];
        bool fades[kMaxPolyphony];
        size_t count = 0;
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
            if (!include) continue;
            picked[count] = v;
            fades[count] = fade;
            ++count;
        }
        for (size_t c = 0; c < Channels; ++c) {
            OutputBuffer* out = outputs[c].Last();
            // A sum that took nothing last block is still all +0: no need to clear it again. (Not
            // marked as known silence: the effect topology's output VCA reads it, and that VCA
            // stops smoothing its gain over known silence.)
            // Only the samples written since the buffer was last all +0 need clearing.
            if (!(clear_[c] && out == clearBuffer_[c])) {
                const size_t written = out == clearBuffer_[c] ? written_[c] : kMaxBlockSize;
                std::memset(out->samples, 0, (written > n ? written : n) * sizeof(float));
            }
            float* y = outputs[c].BeginWrite(n);
            clear_[c] = true;
            clearBuffer_[c] = out;
            written_[c] = n;
            if (n == 0) continue;
            for (size_t p = 0; p < count; ++p) {
                InputBuffer& in = inputs[picked[p]][c];
                // Unwired inputs read silence: nothing to add. Nor does a silent block: a +0 (faded
                // or not) added to a sum that started at +0, and so never holds -0, leaves it as is.
                if (!in.IsConnected() || hybrid::IsKnownZeroBlock(in, n)) continue;
                clear_[c] = false;
                const float* x = in.GetSamples();
                if (fades[p]) {
                    for (size_t i = 0; i < n; ++i) y[i] += x[i] * (1.0f - float(i) / fn);
                } else {
                    AddBlock(y, x, n);
                }
            }
        }
    }

    InputBuffer inputs[kMaxPolyphony][Channels];
    OutputBuffer outputs[Channels];
    uint64_t voiceCount = kMaxPolyphony;
    bool followSettings = true;

private:
    bool clear_[Channels] = {};                      // the block's sum took nothing: all +0
    const OutputBuffer* clearBuffer_[Channels] = {};   // the buffer that holds it
    size_t written_[Channels] = {};                    // samples of it past these are +0
};

}  // namespace qc4
