// The patch's mono/poly switch. It computes nothing: the patch document and the scripts read
// the switch and compare it with the patch's voice count.
#pragma once

#include "core/module.h"
#include "quillcore4/qc4_module_base.h"

class SynthModeModuleBase : public qc4::ModuleBase {
public:
    explicit SynthModeModuleBase(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {}
    // Its step does nothing: nothing reads the mode per block.
    bool StepChangesNothing() const { return true; }

    // 0 mono, 1 poly. Not in the parameter list: nothing here reads it per block.
    qc4::InputVar monoPoly{nullptr, 0.0f};
};

namespace QuorvelanderModules {

class SynthMode : public Quorvelander::SettlingModuleWrapper<SynthModeModuleBase> {
public:
    using SettlingModuleWrapper::SettlingModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
