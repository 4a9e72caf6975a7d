// The output chorus of every patch: four-voice stereo chorus with a fixed LFO and base delay.
#pragma once

#include "core/module.h"
#include "quillcore4/effects/qc4_standard_chorus.h"

namespace QuorvelanderModules {

class OutputEffectChorus : public Quorvelander::ModuleWrapper<qc4::StandardChorus> {
public:
    explicit OutputEffectChorus(Quorvelander::SynthState* state);

    void FillIO() override;
};

}  // namespace QuorvelanderModules
