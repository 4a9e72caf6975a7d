// The output distortion of every patch: the stereo saturator with three distortion curves, a
// one-knob tone tilt, dry/wet mix, 4x oversampling and a click-free on/off switch.
#pragma once

#include <cstddef>

#include "core/module.h"
#include "modules/effects/output_effect_audience.h"
#include "quillcore4/effects/qc4_distortion_curves.h"

namespace QuorvelanderModules {

class StandardWaveshaper : public Quorvelander::ModuleWrapper<qc4::DistortionSaturator> {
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
        dsp_.ForgetIdleBlocks();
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
        for (const char* name : {"inAudio1", "inAudio2"}) FindAudioInput(name)->ApplyGainWhileOn(&dsp_.inOnOff);
        DeclareAudioOutputArray(dsp_.outAudio, "outAudio");
        SetupMultiChannel("inAudio1", "inAudio2");
        SetupMultiChannel("outAudio1", "outAudio2");
    }

    // Whether anything can observe this effect.
    OutputEffectAudience audience;
};

}  // namespace QuorvelanderModules
