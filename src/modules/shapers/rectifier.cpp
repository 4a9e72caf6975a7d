/*
 * Binds the two-channel rectifier's type name and declares its I/O: one input pair feeds four
 * output pairs, full-wave and half-wave in each polarity, with one gain declared for the outputs.
 */
#include "modules/shapers/rectifier.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("Rectifier2Ch", QuorvelanderModules::Rectifier);

namespace QuorvelanderModules {

void Rectifier::FillIO() {
    DeclareLinearCVInputWithDefault(&dsp_.inBias, "inBias", -5.0f, 5.0f, 0.0f);
    DeclareSwitchCVInput(&dsp_.inHighQuality, "inHighQuality");
    DeclareLed(&dsp_.outHighQualityLed, "outHighQualityLed");
    // Unlike the high-quality switch above, this one is declared without an LED.
    DeclareSwitchCVInput(&dsp_.inACCoupling, "inACCoupling");
    DeclareAudioInputArray(dsp_.inAudio, "inAudio");
    DeclareAudioOutputArray(dsp_.outFullWavePos, "outFullWavePos");
    DeclareAudioOutputArray(dsp_.outHalfWavePos, "outHalfWavePos");
    DeclareAudioOutputArray(dsp_.outFullWaveNeg, "outFullWaveNeg");
    DeclareAudioOutputArray(dsp_.outHalfWaveNeg, "outHalfWaveNeg");
    // Unity at the knob's lower end, twice the level at its upper end.
    DeclareQuadraticCVInputWithDefault(&dsp_.inOutputGain, "inOutputGain", 5.0f, 10.0f, 5.0f);
    // Each link joins channel 1 to channel 2 of the same waveform, so a new output array needs its
    // own link here to act as a stereo pair.
    SetupMultiChannel(&dsp_.inAudio[0], &dsp_.inAudio[1]);
    SetupMultiChannel(&dsp_.outFullWavePos[0], &dsp_.outFullWavePos[1]);
    SetupMultiChannel(&dsp_.outHalfWavePos[0], &dsp_.outHalfWavePos[1]);
    SetupMultiChannel(&dsp_.outFullWaveNeg[0], &dsp_.outFullWaveNeg[1]);
    SetupMultiChannel(&dsp_.outHalfWaveNeg[0], &dsp_.outHalfWaveNeg[1]);
}

}  // namespace QuorvelanderModules
