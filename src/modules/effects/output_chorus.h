// The output chorus of every patch: four-voice stereo chorus with a fixed LFO and base delay.
#pragma once

#include "core/module.h"
#include "modules/effects/output_effect_audience.h"
#include "quillcore4/effects/qc4_standard_chorus.h"

namespace QuorvelanderModules {

class OutputEffectChorus : public Quorvelander::ModuleWrapper<qc4::StandardChorus> {
public:
    explicit OutputEffectChorus(Quorvelander::SynthState* state);

    void Process(size_t n) override {
        if (audience.SkipBlock())
            SilenceUnheardOutputs(dsp_.outAudioLeft, dsp_.outAudioRight, n);
        else
            dsp_.Process(n);
    }
    void FillIO() override;

    // Whether anything can observe this effect.
    OutputEffectAudience audience;
};

}  // namespace QuorvelanderModules
