// The output distortion of every patch: the stereo saturator with three distortion curves, a
// one-knob tone tilt, dry/wet mix, 4x oversampling and a click-free on/off switch.
#pragma once

#include <cstddef>

#include "core/module.h"
#include "modules/effects/output_effect_audience.h"
#include "quillcore4/blocks/qc4_saturator.h"

namespace QuorvelanderModules {

// Curves on patch-scale samples x, shaped as 25 f(x / 25). Where a curve is the straight line
// the sample passes untouched, so its knees are exact.
struct DistortionSaturationCurves {
    // Asymmetric: a parabola up to +0.5, an eighth-power knee down to -0.875.
    static float Asymmetric(float x) {
        const float t = x / 25.0f;
        float f;
        if (t < -1.0f) {
            f = -0.875f;
        } else if (t > 1.0f) {
            f = 0.5f;
        } else if (t > 0.0f) {
            // Below 2^-26 the square cannot change t; skipping it keeps tiny inputs from
            // producing denormal squares.
            f = t < 1.4901161e-08f ? t : t - 0.5f * t * t;
        } else if (t <= 0.0f) {
            // Likewise the eighth power cannot change t above -1/16.
            if (t > -0.0625f) {
                f = t;
            } else {
                const float t2 = t * t;
                const float t4 = t2 * t2;
                f = t + 0.125f * (t4 * t4);
            }
        } else {
            return x;   // NaN
        }
        return 25.0f * f;
    }

    // Soft knee at +-0.15 towards +-1.
    static float SoftKnee(float x) {
        const float t = x / 25.0f;
        if (t > 0.15f) {
            const float c = x * 0.015686274f + 0.9411765f;
            return 25.0f * (1.0f - 0.85f / (c * c * c));
        }
        if (t < -0.15f) {
            const float c = x * 0.015686274f - 0.9411765f;
            return 25.0f * (-1.0f - 0.85f / (c * c * c));
        }
        return x;
    }

    // Hard knee at +-0.8, asymmetric: towards +0.96 and -1.03.
    static float HardKnee(float x) {
        const float t = x / 25.0f;
        if (t > 0.8f) {
            const float c = x * 0.05000001f - 0.00000023841858f;
            const float c2 = c * c;
            return 25.0f * (0.96f - 0.15999997f / (c2 * c2 * c));
        }
        if (t < -0.8f) return 25.0f * (-1.03f - 0.22999996f / (x * 0.17391308f + 2.4782617f));
        return x;
    }

    bool ApplyCurve(float* samples, size_t count, int shape) const {
        bool crossed = false;
        if (shape == 1) {
            for (size_t i = 0; i < count; ++i) {
                const float y = SoftKnee(samples[i]);
                crossed |= y > 25.0f || y < -3.75f;
                samples[i] = y;
            }
        } else if (shape == 2) {
            for (size_t i = 0; i < count; ++i) {
                const float y = HardKnee(samples[i]);
                crossed |= y > 24.0f || y < -20.0f;
                samples[i] = y;
            }
        } else {
            for (size_t i = 0; i < count; ++i) {
                const float y = Asymmetric(samples[i]);
                crossed |= y > 2.5f || y < -12.5f;
                samples[i] = y;
            }
        }
        return crossed;
    }
};

using DistortionSaturator = qc4::Saturator<2, DistortionSaturationCurves>;

class StandardWaveshaper : public Quorvelander::ModuleWrapper<DistortionSaturator> {
public:
    using ModuleWrapper::ModuleWrapper;
};

class OutputEffectDistortion : public StandardWaveshaper {
public:
    explicit OutputEffectDistortion(Quorvelander::SynthState* state) : StandardWaveshaper(state), audience(state) {
        dsp_.inShape.value = 0.0f;
        dsp_.inSaturationGain.value = 3.321928f;   // x 10
        dsp_.inOutputGain.value = 1.25f;
        dsp_.inOnOff.value = 10.0f;
        dsp_.inMix.value = 0.0f;
        dsp_.inTone.value = 0.0f;
        dsp_.inHighQuality.value = 10.0f;
    }

    bool OutputEffectFlag() override { return true; }

    // Unheard, the LEDs go dark as they do asleep.
    void Process(size_t n) override {
        if (!audience.SkipBlock()) {
            dsp_.Process(n);
            return;
        }
        SilenceUnheardOutputs(dsp_.outAudio[0], dsp_.outAudio[1], n);
        for (qc4::OutputLed& led : dsp_.outEffectLed) led.Set(0.0f);
    }

    // Asleep, the clip LEDs fade out and nothing else runs.
    void ProcessAsleep(size_t) override {
        for (qc4::OutputLed& led : dsp_.outEffectLed) led.Set(0.0f);
        dsp_.idleGate.Forget();
    }

    void FillIO() override {
        DeclareListCVInput(&dsp_.inShape, "inShape", {0.0f, 1.0f, 2.0f});
        DeclareLinearCVInput(&dsp_.inSaturationGain, "inSaturationGain", 0.0f, 9.965784f);
        DeclareQuadraticCVInputWithDefault(&dsp_.inOutputGain, "inOutputGain", 0.0f, 20.0f, 5.0f);
        DeclareSwitchCVInput(&dsp_.inOnOff, "inOnOff");
        DeclareLinearCVInput(&dsp_.inMix, "inMix", 0.0f, 10.0f);
        DeclareLinearCVInputWithDefault(&dsp_.inTone, "inTone", -1.660964f, 1.660964f, 0.0f);
        DeclareSwitchCVInput(&dsp_.inHighQuality, "inHighQuality");
        DeclareLed(&dsp_.outHighQualityLed, "outHighQualityLed");
        DeclareLedArray(dsp_.outEffectLed, "outEffectLed");
        DeclareLedArray(dsp_.outShapeLed, "outShapeLed");
        DeclareAudioInputArray(dsp_.inAudio, "inAudio");
        DeclareAudioOutputArray(dsp_.outAudio, "outAudio");
        SetupMultiChannel("inAudio1", "inAudio2");
        SetupMultiChannel("outAudio1", "outAudio2");
    }

    // Whether anything can observe this effect.
    OutputEffectAudience audience;
};

}  // namespace QuorvelanderModules
