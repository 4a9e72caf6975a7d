/*
 * Connects the fields of a two-channel filter object to named ports and upgrades patch records
 * saved by the single-channel type. Cutoff, Q, mix, modulation and gains are held once and shared
 * by both channels, while audio inputs and outputs exist per channel. The port names are what
 * saved records refer to, so the former names stay on as aliases for channel 1.
 */
#include "modules/filters/state_variable_filter.h"

#include "modules/catalogue.h"

// Both type names create the same class, so a change to the ports or to the conversion reaches
// both.
QV_MODULE_CLASS("SVF2Ch", QuorvelanderModules::StateVariableFilter);
QV_MODULE_CLASS("SVF2ChV3", QuorvelanderModules::StateVariableFilter);

namespace QuorvelanderModules {

void StateVariableFilter::FillIO() {
    qc4::StateVariableFilter& ch1 = dsp_.channels[0];
    qc4::StateVariableFilter& ch2 = dsp_.channels[1];
    DeclareLinearCVInputWithDefault(&dsp_.cutoff, "inCutoff", -4.0f, 6.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.q, "inQ", -3.0f, 7.0f, -0.5f);
    DeclareLinearCVInputWithDefault(&dsp_.mix, "inLPHPMix", 0.0f, 10.0f, 5.0f);
    DeclareLinearCVInput(&dsp_.selfModulation, "inSelfModulation", 0.0f, 10.0f);
    DeclareQuadraticCVInputWithDefault(&dsp_.fmAmount, "inFMAmount", 0.0f, 10.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inputGain, "inInputGain", -3.321928f, 3.321928f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.outputGain, "inOutputGain", -3.321928f, 3.321928f, 0.0f);
    DeclareLed(&dsp_.clipLed, "outFilterClip");
    DeclareAudioInput(&ch1.in, "inAudio1");
    DeclareAudioInput(&ch2.in, "inAudio2");
    DeclareAudioInput(&dsp_.fm, "inFM");
    DeclareAudioOutput(&ch1.outLowpass, "outLowpass1");
    DeclareAudioOutput(&ch2.outLowpass, "outLowpass2");
    DeclareAudioOutput(&ch1.outHighpass, "outHighpass1");
    DeclareAudioOutput(&ch2.outHighpass, "outHighpass2");
    DeclareAudioOutput(&ch1.outBandpass, "outBandpass1");
    DeclareAudioOutput(&ch2.outBandpass, "outBandpass2");
    DeclareAudioOutput(&ch1.outMix, "outAudio1");
    DeclareAudioOutput(&ch2.outMix, "outAudio2");

    // Patches from the single-channel days load onto channel 1.
    DeclareRenamedIO("inAudio", "inAudio1");
    DeclareRenamedIO("outLowpass", "outLowpass1");
    DeclareRenamedIO("outHighpass", "outHighpass1");
    DeclareRenamedIO("outBandpass", "outBandpass1");
    DeclareRenamedIO("outAudio", "outAudio1");
    SetupMultiChannel("inAudio1", "inAudio2");
    SetupMultiChannel("outLowpass1", "outLowpass2");
    SetupMultiChannel("outHighpass1", "outHighpass2");
    SetupMultiChannel("outBandpass1", "outBandpass2");
    SetupMultiChannel("outAudio1", "outAudio2");
}

// Works on a copy and raises typeVersion before the lookups, so a record without the old knob
// still counts as converted. Records above version 1 come back unchanged.
Quorvelander::Module::UserValues StateVariableFilter::ConvertUserValues(const UserValues& old) {
    UserValues r = old;
    if (r.typeVersion > 1) return r;
    r.typeVersion = 2;
    // The first version had an input-level knob; its gain now lives in the input's attenuator,
    // where the engine applies 0.2 x the value.
    auto knob = r.cvInputs.find("inAudioInAttenuator");
    // This looks for the single-channel name, so the conversion needs a record whose input has not
    // yet been renamed to inAudio1.
    auto attenuator = r.audioInputs.find("inAudio");
    if (knob != r.cvInputs.end() && attenuator != r.audioInputs.end()) {
        // A knob at 10 is stored as 5, which the engine's 0.2 turns into a gain of 1. An empty
        // list leaves the attenuator as it was, and the knob is removed all the same.
        if (!knob->second.empty()) attenuator->second = 0.5f * knob->second[0];
        r.cvInputs.erase(knob);
    }
    return r;
}

}  // namespace QuorvelanderModules
