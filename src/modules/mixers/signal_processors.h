// Module classes of the stereo signal processors: mid/side conversion (both directions are the
// same transform), the panner and the four-input stereo crossfader.
#pragma once

#include "core/module.h"
#include "quillcore4/blocks/qc4_crossfader.h"
#include "quillcore4/mixers/qc4_mid_side.h"
#include "quillcore4/mixers/qc4_panner.h"

namespace QuorvelanderModules {

/// "LeftRightToMidSide" and "MidSideToLeftRight"; only their panels differ.
class MidSide : public Quorvelander::ModuleWrapper<qc4::MidSide> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// Two inputs and two outputs, each pair linked as one stereo connection.
    void FillIO() override;
};

class Panner : public Quorvelander::ModuleWrapper<qc4::Panner> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// Pan and curve knobs, curve LEDs, modulation and signal inputs, the output pair.
    void FillIO() override;
};

/// Ch channels of In inputs ("inSignal<c>_<k>") blended into "outSignal<c>".
template <size_t Ch, size_t In>
class Crossfader : public Quorvelander::ModuleWrapper<qc4::Crossfader<Ch, In>> {
public:
    using Base = Quorvelander::ModuleWrapper<qc4::Crossfader<Ch, In>>;
    using Base::Base;

    /// Curve, position, modulation, triggers, LEDs, signal inputs and outputs; pairs linked.
    void FillIO() override {
        auto& d = this->dsp_;
        this->DeclareListCVInput(&d.curve, "inCrossfadeCurve", {0.0f, 1.0f, 2.0f, 3.0f});
        this->DeclareLedArray(d.curveLeds, "outCrossfadeCurveLed");
        this->DeclareLinearCVInput(&d.crossfade, "inCrossfade", 0.0f, 10.0f);
        this->DeclareAudioInput(&d.modulation, "inAudioModulation");
        this->DeclarePlainCVInput(&d.stepTrig, "inStepTrig");
        this->DeclareManualCVInput(&d.stepTrigManual, "inStepTrigManual");
        this->DeclareLed(&d.stepLed, "outStepTrigLed");
        this->DeclarePlainCVInput(&d.reset, "inReset");
        this->DeclareManualCVInput(&d.resetManual, "inResetManual");
        this->DeclareLed(&d.resetLed, "outResetLed");
        this->DeclareLedArray(d.inputLeds, "outInputLed");
        for (size_t c = 0; c < Ch; ++c)
            this->DeclareAudioInputArray(d.signals[c], ("inSignal" + std::to_string(c + 1) + "_").c_str());
        this->DeclareAudioOutputArray(d.outputs, "outSignal");
        // The modulation input acts at a fifth of unity until its knob says otherwise.
        this->SetInputValue("inAudioModulation", 1.0f);
        for (size_t k = 0; k < In; ++k)
            for (size_t c = 0; c + 1 < Ch; ++c) this->SetupMultiChannel(&d.signals[c][k], &d.signals[c + 1][k]);
        for (size_t c = 0; c + 1 < Ch; ++c) this->SetupMultiChannel(&d.outputs[c], &d.outputs[c + 1]);
    }
};

}  // namespace QuorvelanderModules
