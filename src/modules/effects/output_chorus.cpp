/*
 * Presets the output chorus and exposes its depth, spread, mix, on/off switch and stereo audio.
 * Rate, voices and base delay are set in the constructor but not declared in FillIO, so they get
 * no port there.
 */
#include "modules/effects/output_chorus.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

OutputEffectChorus::OutputEffectChorus(Quorvelander::SynthState* state) : ModuleWrapper(state), audience(state) {
    dsp_.inRate.value = -1.0f;              // 0.5 Hz
    dsp_.inDepth.value = 0.8f;
    dsp_.inStereoSpread.value = 7.5f;
    dsp_.inVoices.value = 1.0f;
    // The value is a power of two in seconds: 2 to the power -7.0588937 is 1/133.33, or 7.5 ms.
    dsp_.inBaseDelay.value = -7.0588937f;   // 7.5 ms
    dsp_.inMix.value = 0.0f;
    dsp_.inOnOff.value = 10.0f;
}

void OutputEffectChorus::FillIO() {
    DeclareLinearCVInput(&dsp_.inDepth, "inDepth", 0.1f, 1.5f);
    DeclareLinearCVInput(&dsp_.inStereoSpread, "inStereoSpread", 0.0f, 10.0f);
    DeclareLinearCVInput(&dsp_.inMix, "inMix", 0.0f, 7.0f);
    DeclareSwitchCVInput(&dsp_.inOnOff, "inOnOff");
    DeclareAudioInput(&dsp_.inAudioLeft, "inAudioLeft")->ApplyGainWhileOn(&dsp_.inOnOff);
    DeclareAudioInput(&dsp_.inAudioRight, "inAudioRight")->ApplyGainWhileOn(&dsp_.inOnOff);
    DeclareAudioOutput(&dsp_.outAudioLeft, "outAudioLeft");
    DeclareAudioOutput(&dsp_.outAudioRight, "outAudioRight");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("OutputEffectChorus", QuorvelanderModules::OutputEffectChorus);
