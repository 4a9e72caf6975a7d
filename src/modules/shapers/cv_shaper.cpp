/*
 * Binds the type name "CVShaper" and declares a single-channel shaper's I/O; with one input and
 * one output there is no pair to link.
 */
#include "modules/shapers/cv_shaper.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("CVShaper", QuorvelanderModules::CVShaper);

namespace QuorvelanderModules {

void CVShaper::FillIO() {
    // Both selectors take whole-number list values from 0: six for the effect, two for the mode.
    DeclareListCVInput(&dsp_.effect, "inEffect", {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
    DeclareListCVInput(&dsp_.mode, "inMode", {0.0f, 1.0f});
    DeclareLinearCVInput(&dsp_.amount, "inAmount", 0.0f, 10.0f);
    DeclareQuadraticCVInputWithDefault(&dsp_.inputGain, "inInputGain", 0.0f, 20.0f, 5.0f);
    DeclareQuadraticCVInputWithDefault(&dsp_.outputGain, "inOutputGain", 0.0f, 20.0f, 5.0f);
    DeclareAudioInput(&dsp_.signal, "inSignal");
    DeclareAudioOutput(&dsp_.output, "outSignal");
    DeclareLed(&dsp_.inputLevelLed, "outInputLevelLed");
    DeclareLed(&dsp_.outputLevelLed, "outOutputLevelLed");
}

}  // namespace QuorvelanderModules
