// Two-channel VCA; also the internal output VCA that applies the master gain.
#pragma once

#include "core/module.h"
#include "quillcore4/envelopes/qc4_multichannel_vca.h"

namespace QuorvelanderModules {

class DualVCA : public Quorvelander::ModuleWrapper<qc4::MultiChannelVCA<2>> {
public:
    using ModuleWrapper::ModuleWrapper;

    // The voices' gain loops side by side (every voice passed is a DualVCA).
    void ProcessVoices(Quorvelander::Module* const* voices, size_t count, size_t blockSize) override {
        ProcessDspVoices(voices, count, blockSize);
    }

    void FillIO() override {
        DeclareAudioInputArray(dsp_.signals, "inSignal");
        DeclareAudioInput(&dsp_.amplitudes[0], "inAmplitude1");
        DeclareAudioInput(&dsp_.amplitudes[1], "inAmplitude2");
        DeclareAmountCVInput(&dsp_.exponential, "inExponential", 0.2f);
        DeclareVelocityCVInput(&dsp_.velocity, "inVelocity", 0.4f);
        DeclareLinearCVInputWithDefault(&dsp_.bias, "inBias", 0.0f, 10.0f, 5.0f);
        DeclareListCVInput(&dsp_.mode, "inMode", {0.0f, 1.0f, 2.0f});
        DeclareAudioOutputArray(dsp_.outputs, "outSignal");
        DeclareLed(&dsp_.modeLeds[0], "outModeUnipolarLed");
        DeclareLed(&dsp_.modeLeds[1], "outModeBipolarLed");
        DeclareLed(&dsp_.modeLeds[2], "outModeRingLed");

        // Patches from the single-channel days load onto channel 1.
        DeclareRenamedIO("inDynamics", "inExponential");
        DeclareRenamedIO("inSignal", "inSignal1");
        DeclareRenamedIO("outSignal", "outSignal1");
        SetupMultiChannel("inSignal1", "inSignal2");
        SetupMultiChannel("outSignal1", "outSignal2");
    }
};

}  // namespace QuorvelanderModules
