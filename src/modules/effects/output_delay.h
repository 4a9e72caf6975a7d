// The output delay of every patch: a plain stereo delay (own-line feedback through a low-pass,
// routing 0, dry at unity) exposing delay time, feedback, cutoff, wet level and on/off.
#pragma once

#include "core/module.h"
#include "modules/effects/output_effect_audience.h"
#include "quillcore4/effects/qc4_standard_delay.h"

namespace QuorvelanderModules {

class OutputEffectDelayModule : public Quorvelander::ModuleWrapper<qc4::StandardDelay> {
public:
    explicit OutputEffectDelayModule(Quorvelander::SynthState* state) : ModuleWrapper(state), audience(state) {
        dsp_.inWet.value = 0.0f;
        dsp_.inDryLevel.value = 10.0f;
        dsp_.inCutoff.value = 4.9344244f;   // 8,000 Hz
        dsp_.inRouting.value = 0.0f;
        dsp_.inOnOff.value = 10.0f;
        dsp_.crossFeedback = false;
    }

    bool OutputEffectFlag() override { return true; }
    void Process(size_t n) override {
        if (audience.SkipBlock())
            SilenceUnheardOutputs(dsp_.outAudioLeft, dsp_.outAudioRight, n);
        else
            dsp_.Process(n);
    }

    // For the panel, whose delay-time knob empties the lines while it moves: callable from the
    // message thread at any time, served at the start of the next block.
    void RequestClearLines() { dsp_.RequestClear(); }

    void FillIO() override {
        DeclareLinearCVInput(&dsp_.inDelay, "inDelay", -4.321928f, 2.0f);
        DeclareLinearCVInput(&dsp_.inFeedback, "inFeedback", 0.0f, 10.0f);
        DeclareLinearCVInput(&dsp_.inCutoff, "inCutoff", 0.9344245f, 6.39386f);
        DeclareLinearCVInput(&dsp_.inWet, "inWet", 0.0f, 10.0f);
        DeclareSwitchCVInput(&dsp_.inOnOff, "inOnOff");
        DeclareAudioOutput(&dsp_.outAudioLeft, "outAudioLeft");
        DeclareAudioOutput(&dsp_.outAudioRight, "outAudioRight");
        DeclareAudioInput(&dsp_.inAudioLeft, "inAudioLeft")->ApplyGainWhileOn(&dsp_.inOnOff);
        DeclareAudioInput(&dsp_.inAudioRight, "inAudioRight")->ApplyGainWhileOn(&dsp_.inOnOff);
    }

    // Whether anything can observe this effect.
    OutputEffectAudience audience;
};

}  // namespace QuorvelanderModules
