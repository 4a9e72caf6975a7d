// Sums the voices of the patch into one signal per channel. Only as many voices as the current
// polyphony are read; voices the CPU-time saver put to sleep are skipped, and a voice whose sound
// is cut off by a new note fades out across the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quillcore4/blocks/qc4_float4.h"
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
        // Voices past the saver's records are left out.
        size_t voices = voiceCount < kMaxPolyphony ? size_t(voiceCount) : kMaxPolyphony;
        if (cpuTimeSaverVoices && cpuTimeSaverVoices->size() < voices) voices = cpuTimeSaverVoices->size();
        for (size_t v = 0; v < voices; ++v) {
            bool include = true;
            bool fade = false;
            if (cpuTimeSaverVoices) {
                const CpuTimeSaverVoice& r = (*cpuTimeSaverVoices)[v];
                include = r.awake || r.forced;
                fade = r.sleepRequest;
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
            // stops smoothing its gain over known silence.) Otherwise only the samples written
            // since the buffer was last all +0 need clearing.
            const bool wasClear = clear_[c] && out == clearBuffer_[c];
            const size_t written = out == clearBuffer_[c] ? written_[c] : kMaxBlockSize;
            float* y = outputs[c].BeginWrite(n);
            clearBuffer_[c] = out;
            written_[c] = n;
            // The blocks to add, in the voices' order. Unwired inputs read silence: nothing to add.
            // Nor does a silent block: a +0 (faded or not) added to a sum that started at +0, and
            // so never holds -0, leaves it as is.
            const float* x[kMaxPolyphony];
            bool fading[kMaxPolyphony];
            size_t added = 0;
            bool anyFading = false;
            for (size_t p = 0; p < count && n != 0; ++p) {
                // IsConnected, IsKnownZeroBlock and GetSamples on one walk down the input's chain.
                const InputBuffer* in = inputs[picked[p]][c].Last();
                if (in->hybrid && in->variableSource) continue;
                const float* samples;
                if (in->variableInput) {
                    samples = in->variableInput->Last()->source;
                } else if (in->direct) {
                    samples = in->direct;
                } else {
                    if (in->currentSource == in->defaultSource) continue;
                    const OutputBuffer* source = in->currentSource->Last();
                    if (source->knownZeroFrames >= n) continue;
                    samples = source->samples;
                }
                x[added] = samples;
                fading[added] = fades[p];
                anyFading = anyFading || fades[p];
                ++added;
            }
            clear_[c] = added == 0;
            if (added == 0) {
                if (!wasClear) std::memset(out->samples, 0, (written > n ? written : n) * sizeof(float));
                continue;
            }
            // The sum overwrites the block's n samples; those a longer block left past them go.
            if (!wasClear && written > n) std::memset(y + n, 0, (written - n) * sizeof(float));
            if (anyFading)
                SumFading(x, fading, added, y, n, fn);
            else
                Sum(x, added, y, n);
        }
    }

    InputBuffer inputs[kMaxPolyphony][Channels];
    OutputBuffer outputs[Channels];
    uint64_t voiceCount = kMaxPolyphony;
    bool followSettings = true;

private:
    // y[i] = ((+0 + x[0][i]) + x[1][i]) + ..., the order of adding each block in turn to a cleared
    // sum, with the running sum of four samples kept in a register instead of the output.
    static void Sum(const float* const* x, size_t count, float* y, size_t n) {
        size_t i = 0;
        // An engine block's 24 samples in six registers: each block's pointer is read once.
        for (; i + 24 <= n; i += 24) {
            Float4 s0 = Splat4(0.0f), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;
            for (size_t k = 0; k < count; ++k) {
                const float* xk = x[k] + i;
                s0 = s0 + Load4(xk);
                s1 = s1 + Load4(xk + 4);
                s2 = s2 + Load4(xk + 8);
                s3 = s3 + Load4(xk + 12);
                s4 = s4 + Load4(xk + 16);
                s5 = s5 + Load4(xk + 20);
            }
            Store4(y + i, s0);
            Store4(y + i + 4, s1);
            Store4(y + i + 8, s2);
            Store4(y + i + 12, s3);
            Store4(y + i + 16, s4);
            Store4(y + i + 20, s5);
        }
        for (; i + 8 <= n; i += 8) {
            Float4 sum0 = Splat4(0.0f), sum1 = Splat4(0.0f);
            for (size_t k = 0; k < count; ++k) {
                sum0 = sum0 + Load4(x[k] + i);
                sum1 = sum1 + Load4(x[k] + i + 4);
            }
            Store4(y + i, sum0);
            Store4(y + i + 4, sum1);
        }
        for (; i + 4 <= n; i += 4) {
            Float4 sum = Splat4(0.0f);
            for (size_t k = 0; k < count; ++k) sum = sum + Load4(x[k] + i);
            Store4(y + i, sum);
        }
        for (; i < n; ++i) {
            float sum = 0.0f;
            for (size_t k = 0; k < count; ++k) sum = sum + x[k][i];
            y[i] = sum;
        }
    }
    // The same where some blocks fade out across the block: x[i] * (1 - i / n) is added for those.
    static void SumFading(const float* const* x, const bool* fading, size_t count, float* y, size_t n, float fn) {
        size_t i = 0;
        const Float4 one = Splat4(1.0f), fnv = Splat4(fn);
        for (; i + 4 <= n; i += 4) {
            const float fi = float(i);
            const Float4 fade = one - Float4{fi, fi + 1.0f, fi + 2.0f, fi + 3.0f} / fnv;
            Float4 sum = Splat4(0.0f);
            for (size_t k = 0; k < count; ++k) sum = sum + (fading[k] ? Load4(x[k] + i) * fade : Load4(x[k] + i));
            Store4(y + i, sum);
        }
        for (; i < n; ++i) {
            const float fade = 1.0f - float(i) / fn;
            float sum = 0.0f;
            for (size_t k = 0; k < count; ++k) sum = sum + (fading[k] ? x[k][i] * fade : x[k][i]);
            y[i] = sum;
        }
    }

    bool clear_[Channels] = {};                      // the block's sum took nothing: all +0
    const OutputBuffer* clearBuffer_[Channels] = {};   // the buffer that holds it
    size_t written_[Channels] = {};                    // samples of it past these are +0
};

}  // namespace qc4
