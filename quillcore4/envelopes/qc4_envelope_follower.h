// Amplitude envelope of one or two audio inputs: a peak follower with separate attack and
// release times, then a gain; given at audio rate and as one CV value per block.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_two_input_feed.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class EnvelopeFollowerAR : public ModuleBase {
public:
    explicit EnvelopeFollowerAR(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n);

    InputVar attack{this, -7.643856f};    // 2^x s: 5 ms
    InputVar release{this, -4.321928f};   // 50 ms
    InputBuffer signal;
    OutputBuffer envelope;

    const float numerator = 4.6051702f;   // ln(100): the time constant covers 99 % of a step
    float cachedRate = 44100.0f;
    float tau = 0.0f;
    float value = 0.0f;
    float oneMinusC = 1.0f;
    float c = 0.0f;
    bool attacking = true;

private:
    void SetTime(float t);
};

class EnvelopeFollower : public ModuleBase {
public:
    explicit EnvelopeFollower(float sampleRate) : ModuleBase(sampleRate), follower(this) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n);

    SubModule<EnvelopeFollowerAR> follower;
    InputVar gain{this, 0.0f};
    InputBuffer inSignal[2];
    OutputVar outCVRateEnvelope;
    TwoInputFeed feed;   // what the follower follows
};

}  // namespace qc4
