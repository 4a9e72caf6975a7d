// Blends the effect topology's unprocessed input (input 1) with the processed patch (input 2)
// under the Output module's dry/wet knob and curve.
#pragma once

#include "core/module.h"
#include "quillcore4/blocks/qc4_crossfader.h"

namespace QuorvelanderModules {

class InternalEffectDryWet : public Quorvelander::ModuleWrapper<qc4::Crossfader<2, 2>> {
public:
    using ModuleWrapper::ModuleWrapper;

    void FillIO() override {
        DeclarePlainCVInput(&dsp_.curve, "inCrossfadeCurve");
        DeclarePlainCVInput(&dsp_.crossfade, "inCrossfade");
        DeclareAudioInputArray(dsp_.signals[0], "inSignal1_");
        DeclareAudioInputArray(dsp_.signals[1], "inSignal2_");
        DeclareAudioOutputArray(dsp_.outputs, "outSignal");
    }
};

}  // namespace QuorvelanderModules
