#include "modules/shapers/wavewrapper.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("Wavewrapper2Ch", QuorvelanderModules::Wavewrapper);

namespace QuorvelanderModules {

void Wavewrapper::FillIO() {
    dsp_.SetWrapStep(dsp_.inMode.value);
    // The wrap knob starts at its default: a wrap factor of 1.
    dsp_.inWrap.value = 1.0f;
    DeclareListCVInput(&dsp_.inMode, "inMode", {0.0f, 1.0f});
    DeclareLinearCVInputWithDefault(&dsp_.inWrap, "inWrap", 0.0f, 10.0f, 1.0f);
    // 1 kHz to 20 kHz.
    DeclareLinearCVInput(&dsp_.inTone, "inTone", 1.9344244f, 6.2563524f);
    DeclareLinearCVInputWithDefault(&dsp_.inBias, "inBias", -5.0f, 5.0f, 0.0f);
    DeclareSwitchCVInput(&dsp_.inHighQuality, "inHighQuality");
    DeclareLed(&dsp_.outHighQualityLed, "outHighQualityLed");
    DeclareSwitchCVInput(&dsp_.inACCoupling, "inACCoupling");
    DeclareLedArray(dsp_.outEffectLed, "outEffectLed");
    DeclareLedArray(dsp_.outModeLed, "outModeLed");
    DeclareAudioInputArray(dsp_.inAudio, "inAudio");
    DeclareAudioOutputArray(dsp_.outAudio, "outAudio");
    DeclareQuadraticCVInputWithDefault(&dsp_.inInputGain, "inInputGain", 0.0f, 20.0f, 5.0f);
    DeclareQuadraticCVInputWithDefault(&dsp_.inOutputGain, "inOutputGain", 0.0f, 20.0f, 5.0f);
    SetupMultiChannel(&dsp_.inAudio[0], &dsp_.inAudio[1]);
    SetupMultiChannel(&dsp_.outAudio[0], &dsp_.outAudio[1]);
}

}  // namespace QuorvelanderModules
