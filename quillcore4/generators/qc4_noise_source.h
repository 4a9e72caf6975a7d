// Noise of variable density (white noise down to sparse random impulses) through a resonant
// high-pass and low-pass, plus a slow random CV made the same way at the engine's block rate.
#pragma once

#include <cstddef>

#include "quillcore4/generators/qc4_random_source.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class NoiseSource : public ModuleBase {
public:
    // Two-integrator state-variable filter (trapezoidal integration).
    struct Filter {
        float g = 0.0f;
        float k = 1.0f;
        float gk = 1.0f;   // g + k
        float a = 1.0f;    // 1 / (1 + g (g + k))
        float s1 = 0.0f;
        float s2 = 0.0f;

        void Set(float gain, float damping) {
            g = gain;
            k = damping;
            gk = g + k;
            a = 1.0f / (1.0f + g * gk);
        }
        void Clear() {
            s1 = 0.0f;
            s2 = 0.0f;
        }
    };

    explicit NoiseSource(float sampleRate);

    void OnSampleRateChanged() override;
    void ClearState() override {}
    void Process(size_t n);

    InputVar inHighpassFreq{this, -5.0f};
    InputVar inHighpassQ{this, -0.5f};
    InputVar inLowpassFreq{this, 6.5f};
    InputVar inLowpassQ{this, -0.5f};
    InputVar inDensity{this, 10.0f};
    InputVar inOutputLevel{this, 0.0f};

    OutputBuffer outNoise;
    OutputVar outNoiseCV;

    // Set for the older module type: a block without a CV impulse outputs exactly 0 instead of
    // letting the CV filters ring.
    bool legacyCvGate = false;

    Filter audioHighpass;
    Filter audioLowpass;
    Filter cvHighpass;
    Filter cvLowpass;
    RandomSource audioRandom;
    RandomSource cvRandom;
};

}  // namespace qc4
