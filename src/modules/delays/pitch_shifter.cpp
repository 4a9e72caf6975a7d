/*
 * Ties the stereo pitch shifter's audio, input frequency and shift controls to named ports, then
 * sets the depth of one modulation slot on the frequency input, if that input is found.
 */
#include "modules/delays/pitch_shifter.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("PitchShifter2Ch", QuorvelanderModules::PitchShifter2Ch);

namespace QuorvelanderModules {

void PitchShifter2Ch::FillIO() {
    DeclareAudioInputArray(dsp_.inAudio, "inAudio");
    DeclareAudioOutputArray(dsp_.outAudio, "outAudio");
    DeclareLinearCVInputWithDefault(&dsp_.inInputFrequency, "inInputFrequency", -5.0f, 5.0f, 0.0f);
    DeclareListCVInput(&dsp_.inInputFrequencyMode, "inInputFrequencyMode", {0.0f, 1.0f});
    DeclareQuadraticCVInputWithDefault(&dsp_.inShiftAmount, "inShiftAmount", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inShiftAmountFine, "inShiftAmountFine", -5.0f, 5.0f, 0.0f);
    DeclareLed(&dsp_.outAutoDetectLed, "outAutoDetectLed");
    // The array declarations number their ports from 1, so these names must follow the base names
    // used above.
    SetupMultiChannel("inAudio1", "inAudio2");
    SetupMultiChannel("outAudio1", "outAudio2");
    // A wire into the fourth slot reads pitch volts at full depth (a detector's or a keyboard's).
    if (Quorvelander::CVInputDesc* input = FindCVInput("inInputFrequency")) input->SetModulationAmount(3, 5.0f);
}

}  // namespace QuorvelanderModules
