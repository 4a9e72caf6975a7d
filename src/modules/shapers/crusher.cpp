/*
 * Binds two type names to one two-channel crusher class and declares its I/O on the DSP object's
 * fields.
 */
#include "modules/shapers/crusher.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("Crusher2Ch", QuorvelanderModules::Crusher);
// The second name shares the class, so both types have the same inputs and outputs in the same
// order, and an edit to FillIO changes both.
QV_MODULE_CLASS("Crusher2ChV2", QuorvelanderModules::Crusher);

namespace QuorvelanderModules {

void Crusher::FillIO() {
    // Octaves above middle C: 50 Hz to 44100 Hz.
    DeclareLinearCVInput(&dsp_.inDownsamplingRate, "inDownsamplingRate", -2.3875036f, 7.397131f);
    DeclareLinearCVInput(&dsp_.inBitcrush, "inBitcrush", 0.0f, 10.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inCrushBias, "inCrushBias", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInput(&dsp_.inMix, "inMix", 0.0f, 10.0f);
    DeclareSwitchCVInput(&dsp_.inACCoupling, "inACCoupling");
    DeclareLed(&dsp_.outACCouplingLed, "outACCouplingLed");
    DeclareLed(&dsp_.outUnifiedInputClipLed, "outUnifiedInputClipLed");
    DeclareLedArray(dsp_.outInputClipLed, "outInputClipLed");
    DeclareQuadraticCVInputWithDefault(&dsp_.inInputGain, "inInputGain", 0.0f, 20.0f, 5.0f);
    DeclareQuadraticCVInputWithDefault(&dsp_.inOutputGain, "inOutputGain", 0.0f, 20.0f, 5.0f);
    DeclareAudioInputArray(dsp_.inAudio, "inAudio");
    DeclareAudioOutputArray(dsp_.outAudio, "outAudio");
    SetupMultiChannel(&dsp_.inAudio[0], &dsp_.inAudio[1]);
    SetupMultiChannel(&dsp_.outAudio[0], &dsp_.outAudio[1]);
}

}  // namespace QuorvelanderModules
