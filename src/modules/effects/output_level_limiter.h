// The limiter at the end of the output chain, switched by the Output module's limiter switch.
#pragma once

#include "core/module.h"
#include "quillcore4/effects/qc4_output_level_limiter.h"

namespace QuorvelanderModules {

class InternalOutputLevelLimiter : public Quorvelander::ModuleWrapper<qc4::OutputLevelLimiter<2>> {
public:
    using ModuleWrapper::ModuleWrapper;

    void FillIO() override {
        DeclarePlainCVInput(&dsp_.active, "inActive");
        DeclareAudioInputArray(dsp_.inputs, "inAudio");
        DeclareAudioOutputArray(dsp_.outputs, "outAudio");
        // 2^-0.5: limits at about 17.68 in patch units, 3 dB below host full scale.
        dsp_.threshold.value = -0.5f;
    }
};

}  // namespace QuorvelanderModules
