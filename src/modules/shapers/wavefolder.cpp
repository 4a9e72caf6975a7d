#include "modules/shapers/wavefolder.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("Wavefolder2Ch", QuorvelanderModules::Wavefolder);

namespace QuorvelanderModules {

void Wavefolder::FillIO() {
    // The fold knob starts at its default: a fold factor of 1.
    dsp_.inFold.value = 0.5f;
    DeclareListCVInput(&dsp_.inTopology, "inTopology", {0.0f, 1.0f, 2.0f});
    DeclareLinearCVInputWithDefault(&dsp_.inFold, "inFold", 0.0f, 10.0f, 0.5f);
    DeclareLinearCVInputWithDefault(&dsp_.inBias, "inBias", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInput(&dsp_.inSmooth, "inSmooth", 0.0f, 10.0f);
    DeclareSwitchCVInput(&dsp_.inHighQuality, "inHighQuality");
    DeclareLed(&dsp_.outHighQualityLed, "outHighQualityLed");
    DeclareSwitchCVInput(&dsp_.inACCoupling, "inACCoupling");
    DeclareLedArray(dsp_.outEffectLed, "outEffectLed");
    DeclareLedArray(dsp_.outTopologyLed, "outTopologyLed");
    DeclareAudioInputArray(dsp_.inAudio, "inAudio");
    DeclareAudioOutputArray(dsp_.outAudio, "outAudio");
    DeclareQuadraticCVInputWithDefault(&dsp_.inInputGain, "inInputGain", 0.0f, 20.0f, 5.0f);
    DeclareQuadraticCVInputWithDefault(&dsp_.inOutputGain, "inOutputGain", 0.0f, 20.0f, 5.0f);
    SetupMultiChannel(&dsp_.inAudio[0], &dsp_.inAudio[1]);
    SetupMultiChannel(&dsp_.outAudio[0], &dsp_.outAudio[1]);
}

}  // namespace QuorvelanderModules
