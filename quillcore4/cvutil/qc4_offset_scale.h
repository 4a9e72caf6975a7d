// Bias and Scale: one signal (audio, or one CV value per block) into six fixed variants, each
// limited to -100..100. An output nobody reads as audio is one sample.
// Audio thread; nothing allocates.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

/// The six functions of a variant module, in output order.
struct Offsets {
    static float Apply(size_t k, float x) {
        static constexpr float kOffset[6] = {-5.0f, -2.0f, -1.0f, 5.0f, 2.0f, 1.0f};
        return x + kOffset[k];
    }
};
struct Factors {
    static float Apply(size_t k, float x) {
        static constexpr float kFactor[5] = {0.1f, 0.2f, 0.5f, 10.0f, 5.0f};
        return k == 5 ? x + x : x * kFactor[k];
    }
};

template <class Functions>
class SixVariants : public ModuleBase {
public:
    static constexpr size_t kOutputs = 6;

    explicit SixVariants(float sampleRate) : ModuleBase(sampleRate) {
        for (OutputBuffer& o : outputs) o.flag = true;
    }
    void OnSampleRateChanged() override {}
    void ClearState() override {}

    /// One engine block of n samples.
    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        const float* x = signal.GetSamples();
        const size_t stride = hybrid::Stride(signal);
        for (size_t k = 0; k < kOutputs; ++k) {
            const size_t len = hybrid::HasAudioReader(outputs[k]) ? n : 1;
            float* y = outputs[k].BeginWrite(len);
            for (size_t i = 0; i < len; ++i) y[i] = hybrid::Clamp(Functions::Apply(k, x[i * stride]), -100.0f, 100.0f);
        }
    }

    HybridInputBuffer signal;
    OutputBuffer outputs[kOutputs];
};

/// x - 5, x - 2, x - 1, x + 5, x + 2, x + 1.
class Bias : public SixVariants<Offsets> {
public:
    using SixVariants::SixVariants;
};
/// x / 10, x / 5, x / 2, x x 10, x x 5, x x 2.
class Scale : public SixVariants<Factors> {
public:
    using SixVariants::SixVariants;
};

}  // namespace qc4
