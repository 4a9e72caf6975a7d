// Mono mixer of N channels: each channel's signal (audio, or one CV value per block) scaled by its
// volume, clamped, summed and scaled by an output level of 2^level. Bipolar mixers run their
// volumes through zero into inversion and put each scaled channel on an output of its own.
// When nobody reads any output as audio the block is one value (a CV-rate mix).
// Audio thread; nothing allocates.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>

#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

/// Channel gain of a volume value: a fifth of it (5 is unity), clamped to the mixer's range.
template <bool Bipolar>
inline float MixerChannelGain(float volume) {
    return hybrid::Clamp(0.2f * volume, Bipolar ? -100.0f : 0.0f, 100.0f);
}

/// The output level knob's top (2^2 = 4 times): a level modulated past it adds no more.
constexpr float kMixerLevelTop = 2.0f;

/// Every scaled channel sample is limited before it is summed.
inline float MixerSampleClamp(float v) { return hybrid::Clamp(v, -100.0f, 100.0f); }

/// Bipolar selects the gain range -100..100 (else 0..100); ChannelOutputs gives every channel its
/// own output. The system uses both false or both true.
template <size_t N, bool Bipolar, bool ChannelOutputs>
class Mixer : public ModuleBase {
public:
    explicit Mixer(float sampleRate) : Mixer(sampleRate, std::make_index_sequence<N>()) {}
    void OnSampleRateChanged() override {}

    /// One engine block of n samples (1..256).
    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        if (n == 0) return;
        if (AtCVRate())
            ProcessOneValue();
        else
            ProcessBlock(n);
    }

    InputVar volumes[N];   ///< 5 is unity
    HybridInputBuffer signals[N];
    OutputBuffer outputs[N + 1];   ///< channel outputs, then the mix
    InputVar level{this, 0.0f};    ///< mix gain 2^level

    OutputBuffer& mix() { return outputs[N]; }

private:
    template <size_t... I>
    Mixer(float sampleRate, std::index_sequence<I...>)
        : ModuleBase(sampleRate), volumes{((void)I, InputVar(this, 5.0f))...} {
        for (OutputBuffer& o : outputs) o.flag = true;
    }

    bool AtCVRate() const {
        if (!hybrid::NeedsOneValue(outputs[N])) return false;
        if (ChannelOutputs)
            for (size_t j = 0; j < N; ++j)
                if (!hybrid::NeedsOneValue(outputs[j])) return false;
        return true;
    }

    void ProcessOneValue() {
        float sum = 0.0f;
        for (size_t j = 0; j < N; ++j) {
            const float g = MixerChannelGain<Bipolar>(volumes[j].Read());
            const float y = MixerSampleClamp(g * signals[j].GetSamples()[0]);
            sum += y;
            if (ChannelOutputs) hybrid::WriteOneValue(outputs[j], y);
        }
        hybrid::WriteOneValue(outputs[N], std::exp2(outputchain::AtMost(level.Read(), kMixerLevelTop)) * sum);
    }

    void ProcessBlock(size_t n) {
        float acc[kMaxBlockSize];
        for (size_t k = 0; k < n; ++k) acc[k] = 0.0f;
        const float fn = float(n);
        for (size_t j = 0; j < N; ++j) {
            float start;
            const float end = outputchain::ReadRamped(volumes[j], start);
            const HybridInputBuffer& in = signals[j];
            bool skip = !hybrid::IsFed(in) || hybrid::IsSilent(in, n);
            const float g0 = MixerChannelGain<Bipolar>(start);
            const float g1 = MixerChannelGain<Bipolar>(end);
            const float step = (g1 - g0) / fn;
            skip = skip || (g0 == 0.0f && step == 0.0f);
            if (skip) {
                if (ChannelOutputs) hybrid::WriteSilentBlock(outputs[j], n);
                continue;
            }
            const float* x = in.GetSamples();
            const size_t stride = hybrid::Stride(in);
            float* y = ChannelOutputs ? outputs[j].BeginWrite(n) : nullptr;
            for (size_t k = 0; k < n; ++k) {
                const float v = MixerSampleClamp((g0 + float(k) * step) * x[k * stride]);
                acc[k] += v;
                if (ChannelOutputs) y[k] = v;
            }
        }
        float levelStart;
        const float levelEnd = outputchain::ReadRampedAtMost(level, levelStart, kMixerLevelTop);
        const float a0 = std::exp2(levelStart), a1 = std::exp2(levelEnd);
        const float da = (a1 - a0) / fn;
        float* out = outputs[N].BeginWrite(n);
        for (size_t k = 0; k < n; ++k) out[k] = acc[k] * (a0 + float(k) * da);
    }
};

}  // namespace qc4
