// Resonant filter of two cascaded zero-delay-feedback state-variable stages: four-pole low-pass,
// two-pole high-pass, softly saturating band-pass and an LP-notch-HP mix. At full resonance a
// level detector keeps a self-oscillation going.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "quillcore4/blocks/qc4_level_detector.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class StateVariableFilter : public ModuleBase {
public:
    explicit StateVariableFilter(float sampleRate);

    void OnSampleRateChanged() override;
    void ClearState() override;
    void Process(size_t n);

    // Ceiling of the per-sample coefficient: 10.8 kHz, kept a valid positive tangent at low rates.
    static float CoefficientCeiling(float sampleRate);
    // Brings an excitation phase above 1 back into (0, 1] by whole turns.
    static float WrapPhase(float phase);

    float overshoot = 0.0f;
    InputVar cutoff{this, 1.0f};
    InputVar q{this, 1.0f};
    InputVar mix{this, 0.0f};
    InputVar selfModulation{this, 0.0f};
    InputVar fmAmount{this, 0.0f};
    InputVar inputGain{this, 0.0f};
    InputVar outputGain{this, 0.0f};
    OutputLed clipLevel;
    InputBuffer in;
    InputBuffer fm;
    OutputBuffer outMix;
    OutputBuffer outLowpass;
    OutputBuffer outHighpass;
    OutputBuffer outBandpass;

    float g0 = 0.0f;
    float R = 0.0f;
    float s1 = 0.0f, s2 = 0.0f, t1 = 0.0f, t2 = 0.0f;
    float lp1Prev = 0.0f;
    float bpPrev = 0.0f;
    float phase = 0.0f;
    float gmax = 0.0f;
    float fmB = 0.0f, fmOneMinusB = 1.0f, fmState = 0.0f;
    float d = 0.0f, oneMinusD = 1.0f, P = 0.0f;
    LevelDetector detector;

private:
    // Saturation: identity inside +-10, then 20 - 100/z towards +-20, adding the overshoot.
    float Sat(float z) {
        if (z > 10.0f) {
            overshoot += z - 10.0f;
            return 20.0f - 100.0f / z;
        }
        if (z < -10.0f) {
            overshoot += -10.0f - z;
            return -20.0f - 100.0f / z;
        }
        return z;
    }

    // Feedback coefficients that depend only on the sample rate.
    float d01_ = 0.0f, d1_ = 0.0f, d3_ = 0.0f;
};

// C channels sharing their controls and FM input.
template <size_t C>
class MultiChannelStateVariableFilter : public ModuleBase {
public:
    explicit MultiChannelStateVariableFilter(float sampleRate)
        : ModuleBase(sampleRate), channels(MakeSubModules<StateVariableFilter, C>(this)) {
        for (StateVariableFilter& ch : channels) {
            ch.cutoff.forward = &cutoff;
            ch.q.forward = &q;
            ch.mix.forward = &mix;
            ch.selfModulation.forward = &selfModulation;
            ch.fmAmount.forward = &fmAmount;
            ch.inputGain.forward = &inputGain;
            ch.outputGain.forward = &outputGain;
            ch.fm.forward = &fm;
        }
        clipLed.decay = 0.996f;
    }
    void OnSampleRateChanged() override {}

    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        float level = 0.0f;
        for (StateVariableFilter& ch : channels) {
            ch.Process(n);
            if (ch.clipLevel.value > level) level = ch.clipLevel.value;
        }
        if (C >= 2 && channels[0].in.IsConnected() && !channels[1].in.IsConnected()) {
            StateVariableFilter& a = channels[0];
            StateVariableFilter& b = channels[1];
            CopyBlock(b.outMix, a.outMix, n);
            CopyBlock(b.outLowpass, a.outLowpass, n);
            CopyBlock(b.outHighpass, a.outHighpass, n);
            CopyBlock(b.outBandpass, a.outBandpass, n);
        }
        clipLed.Set(level > 10.0f ? 10.0f : level);
    }

    std::array<SubModule<StateVariableFilter>, C> channels;
    InputVar cutoff{this, 1.0f};
    InputVar q{this, 1.0f};
    InputVar mix{this, 0.0f};
    InputVar selfModulation{this, 0.0f};
    InputVar fmAmount{this, 0.0f};
    InputVar inputGain{this, 0.0f};
    InputVar outputGain{this, 0.0f};
    OutputLed clipLed;
    InputBuffer fm;

};

}  // namespace qc4
