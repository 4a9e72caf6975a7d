// A module declaring one port of every kind a definition-made control binds to, for the binding
// tests: CV inputs of each declared kind, an audio input, a CV output and an LED.
#pragma once

#include <memory>

#include "core/module.h"
#include "core/synth_state.h"

namespace QuorvelanderGUI::test {

class BindingProbeDSP : public qc4::ModuleBase {
public:
    explicit BindingProbeDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {}
    qc4::InputVar plain{this, 0.0f};
    qc4::InputVar velocity{this, 0.0f};
    qc4::InputVar dynamics{this, 0.0f};
    qc4::InputVar amount{this, 0.0f};
    qc4::InputVar linear{this, 0.0f};
    qc4::InputVar quadratic{this, 0.0f};
    qc4::InputVar sCurve{this, 0.0f};
    qc4::InputVar manual{this, 0.0f};
    qc4::InputVar list{this, 0.0f};
    qc4::InputVar singleList{this, 0.0f};
    qc4::InputVar noZeroList{this, 0.0f};
    qc4::InputVar onOff{this, 0.0f};
    qc4::InputBuffer audio;
    qc4::OutputVar cvOut;
    qc4::OutputLed light;
};

// Inputs: "inPlain" (unbounded), "inVelocity" (kind 4), "inDynamics" (kind 2), "inAmount" (kind 3),
// "inLinear" [0, 10] default 2, "inQuadratic" [-5, 5], "inSCurve" [0, 10] default 20 (outside),
// "inManual" (kind 9, no list), "inList" [0, 1, 2, 3] default 1, "inSingleList" [4],
// "inNoZeroList" [1, 2], "inOnOff" [0, 10]; "inAudio"; outputs "outCV" and the LED "ledLight".
class BindingProbeModule : public Quorvelander::ModuleWrapper<BindingProbeDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclarePlainCVInput(&dsp_.plain, "inPlain");
        DeclareVelocityCVInput(&dsp_.velocity, "inVelocity", 1.0f);
        DeclareDynamicsCVInput(&dsp_.dynamics, "inDynamics", 1.0f);
        DeclareAmountCVInput(&dsp_.amount, "inAmount", 1.0f);
        DeclareLinearCVInputWithDefault(&dsp_.linear, "inLinear", 0.0f, 10.0f, 2.0f);
        DeclareQuadraticCVInput(&dsp_.quadratic, "inQuadratic", -5.0f, 5.0f);
        DeclareSCurveCVInputWithDefault(&dsp_.sCurve, "inSCurve", 0.0f, 10.0f, 20.0f);
        DeclareManualCVInput(&dsp_.manual, "inManual");
        DeclareListCVInputWithDefault(&dsp_.list, "inList", {0.0f, 1.0f, 2.0f, 3.0f}, 1.0f);
        DeclareListCVInput(&dsp_.singleList, "inSingleList", {4.0f});
        DeclareListCVInput(&dsp_.noZeroList, "inNoZeroList", {1.0f, 2.0f});
        DeclareSwitchCVInput(&dsp_.onOff, "inOnOff");
        DeclareAudioInput(&dsp_.audio, "inAudio");
        DeclareCVOutput(&dsp_.cvOut, "outCV");
        DeclareLed(&dsp_.light, "ledLight");
    }
};

// Releases the module's reference when it goes.
struct ModuleReleaser {
    void operator()(Quorvelander::Module* module) const {
        if (module != nullptr) module->Release();
    }
};
using ModuleHandle = std::unique_ptr<Quorvelander::Module, ModuleReleaser>;

// One voice of the probe on the state.
inline ModuleHandle MakeBindingProbe(Quorvelander::SynthState& state) {
    Quorvelander::Module* module = Quorvelander::CreateModuleVoice<BindingProbeModule>(&state, nullptr);
    module->SetTypeName("BindingProbe");
    return ModuleHandle(module);
}

}  // namespace QuorvelanderGUI::test
