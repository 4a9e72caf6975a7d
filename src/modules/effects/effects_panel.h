// The Effect Panel: one on/off switch and one amount for each output effect, plus the switch
// that shows the effect rack. It computes nothing; the output effects read its values once
// their controls are handed over to it.
#pragma once

#include <string>
#include <vector>

#include "core/module.h"
#include "quillcore4/qc4_module_base.h"

namespace QuorvelanderModules {

class EffectsDSP : public qc4::ModuleBase {
public:
    explicit EffectsDSP(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    void ClearState() override {}
    void Process(size_t) {}
    // Its step does nothing: the effects read the prepared values themselves.
    bool StepChangesNothing() const { return true; }

    qc4::InputVar inDistortionAmount{this, 0.0f};
    qc4::InputVar inChorusAmount{this, 0.0f};
    qc4::InputVar inDelayAmount{this, 0.0f};
    qc4::InputVar inReverbAmount{this, 0.0f};
    qc4::InputVar inDistortionOn{this, 0.0f};
    qc4::InputVar inChorusOn{this, 0.0f};
    qc4::InputVar inDelayOn{this, 0.0f};
    qc4::InputVar inReverbOn{this, 0.0f};
    qc4::InputVar effectRackSwitch{this, 0.0f};
};

class Effects : public Quorvelander::SettlingModuleWrapper<EffectsDSP> {
public:
    explicit Effects(Quorvelander::SynthState* state);

    void Process(size_t) override {}
    // Voice 0's values stay prepared while it sleeps; the other voices' asleep step does nothing,
    // so the engine may leave them out.
    void ProcessAsleep(size_t) override {
        if (GetVoiceIndex() != 0) MarkAsleepStepIdle();
    }
    void FillIO() override;

    // The host-automatable controls, in parameter order.
    static const std::vector<std::string>& AutomationList();
};

}  // namespace QuorvelanderModules
