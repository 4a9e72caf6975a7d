/*
 * Registers both delay types and ties their shared ports to the DSP. FillIO also caches voice 0's
 * two cutoff descriptors, which Process checks each block to set the filters' always-on flags.
 */
#include "modules/delays/audio_delay.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("Delay2ChV2", QuorvelanderModules::AudioDelay2Ch);
QV_MODULE_CLASS("Delay2Ch", QuorvelanderModules::AudioDelay2ChObsolete);

namespace QuorvelanderModules {

template <size_t Channels, class Interpolator>
void AudioDelay<Channels, Interpolator>::FillIO() {
    // The base class depends on the template parameters, so inherited members are reached through
    // this->.
    auto& d = this->dsp_;
    this->DeclareLinearCVInputWithDefault(&d.inDelayTime, "inDelayTime", -10.0f, 3.0f, 0.0f);
    this->DeclareLinearCVInput(&d.inFeedbackAmount, "inFeedbackAmount", 0.0f, 10.0f);
    this->DeclareQuadraticCVInput(&d.inLowPassCutoff, "inLowPassCutoff", 0.93442446f, 6.393856f);
    this->DeclareQuadraticCVInput(&d.inHighPassCutoff, "inHighPassCutoff", -4.1244693f, 5.2563524f);
    this->DeclarePlainCVInput(&d.inClearJack, "inClearJack");
    this->DeclareManualCVInput(&d.inClearSwitch, "inClearSwitch");
    this->DeclareLed(&d.outClearLed, "outClearLed");
    this->DeclareLinearCVInputWithDefault(&d.inMix, "inMix", 0.0f, 10.0f, 5.0f);
    this->DeclareAudioInputArray(d.inSignal, "inSignal");
    this->DeclareAudioInputArray(d.inFeedbackSignal, "inFeedbackSignal");
    this->DeclareAudioOutputArray(d.outDelayedSignal, "outDelayedSignal");
    this->SetupMultiChannel("inSignal1", "inSignal2");
    this->SetupMultiChannel("inFeedbackSignal1", "inFeedbackSignal2");
    this->SetupMultiChannel("outDelayedSignal1", "outDelayedSignal2");
    Quorvelander::Module* voice0 = this->GetVoice(0);
    // Looked up after the declarations, since for voice 0 these are the inputs just declared. A
    // null result makes Process treat that cutoff as unmodulated.
    lowPassKey_ = voice0->FindCVInput("inLowPassCutoff");
    highPassKey_ = voice0->FindCVInput("inHighPassCutoff");
}

// The body of FillIO is in this file, not the header, so a new channel count or interpolator needs
// its own line here to link.
template class AudioDelay<2, qc4::Lagrange4Interpolator>;
template class AudioDelay<2, qc4::Lagrange2Interpolator>;

}  // namespace QuorvelanderModules
