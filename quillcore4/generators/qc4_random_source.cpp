#include "quillcore4/generators/qc4_random_source.h"

#include "platform/kiv_random.h"

namespace qc4 {

float RandomSource::StepFor(float sampleRate) {
    // A rate that is not positive never comes from an owner; drawing every tick is the safe reading.
    if (!(sampleRate > 0.0f)) return 1.0f;
    const float s = 40000.0f / sampleRate;
    return s < 1.0f ? s : 1.0f;
}

void RandomSource::Init(float sampleRate, float lo_, float hi_, uint32_t seed) {
    unitLo = 0.0f;
    unitHi = 1.0f;
    accumulator = 0.0f;
    held = 0.0f;

    if (seed == 0) seed = kiv::RandomWord();
    state[0] = seed;
    for (uint32_t i = 1; i < kStateWords; ++i)
        state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + i;
    position = 0;

    lo = lo_;
    range = hi_ - lo_;

    held = DrawUnit() * range + lo;

    accumulator = 0.0f;
    step = StepFor(sampleRate);
}

}  // namespace qc4
