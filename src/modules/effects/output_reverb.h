// The output reverb of every patch: the reverb core with the send mix curve, exposing decay,
// damping, low-cut, mix and on/off only.
#pragma once

#include "core/module.h"
#include "modules/effects/output_effect_audience.h"
#include "quillcore4/effects/qc4_standard_reverb.h"

namespace QuorvelanderModules {

class OutputEffectReverbModule : public Quorvelander::ModuleWrapper<qc4::StandardReverb> {
public:
    explicit OutputEffectReverbModule(Quorvelander::SynthState* state);

    bool OutputEffectFlag() override { return true; }
    void Process(size_t n) override {
        if (audience.SkipBlock())
            SilenceUnheardOutputs(dsp_.outAudioLeft, dsp_.outAudioRight, n);
        else
            dsp_.Process(n);
    }
    // Version 1 stored a high-frequency decay ratio where version 2 stores a damping frequency.
    UserValues ConvertUserValues(const UserValues& old) override;
    void FillIO() override;

    // Whether anything can observe this effect.
    OutputEffectAudience audience;
};

}  // namespace QuorvelanderModules
