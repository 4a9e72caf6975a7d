/*
 * Binds the stereo utility's type name and declares its controls, level LEDs and one audio pair on
 * the fields of the DSP object.
 */
#include "modules/mixers/stereo_util.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("StereoUtil", QuorvelanderModules::StereoUtil);

namespace QuorvelanderModules {

// The defaults of three controls are neutral or lowest points: bass mono starts at the bottom of
// its range (1 Hz), balance at its middle, and a trim of 0 is a gain of 2^0 = 1.
void StereoUtil::FillIO() {
    DeclareQuadraticCVInputWithDefault(&dsp_.inStereoWidth, "inStereoWidth", 0.0f, 10.0f, 2.5f);
    DeclareSwitchCVInput(&dsp_.inSwap, "inSwap");
    DeclareLed(&dsp_.outSwapLed, "outSwapLed");
    // Octaves above middle C: 1 Hz to 500 Hz.
    DeclareLinearCVInputWithDefault(&dsp_.inBassMono, "inBassMono", -8.03136f, 0.9344245f, -8.03136f);
    DeclareSCurveCVInputWithDefault(&dsp_.inBalance, "inBalance", -5.0f, 5.0f, 0.0f);
    // log2 of the gain: 0.1 to 10.
    DeclareLinearCVInputWithDefault(&dsp_.inOutputTrim, "inOutputTrim", -3.321928f, 3.321928f, 0.0f);
    DeclareLedArray(dsp_.outLevelLeftLed, "outLevelLeftLed");
    DeclareLedArray(dsp_.outLevelRightLed, "outLevelRightLed");
    DeclareAudioInputArray(dsp_.inAudio, "inAudio");
    DeclareAudioOutputArray(dsp_.outAudio, "outAudio");
    SetupMultiChannel(&dsp_.inAudio[0], &dsp_.inAudio[1]);
    SetupMultiChannel(&dsp_.outAudio[0], &dsp_.outAudio[1]);
}

}  // namespace QuorvelanderModules
