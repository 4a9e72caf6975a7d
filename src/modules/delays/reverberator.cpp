/*
 * Sets the reverb's starting filter cutoffs and decay curve, then ties its controls and stereo
 * audio to named ports.
 */
#include "modules/delays/reverberator.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("Reverberator", QuorvelanderModules::Reverberator);

namespace QuorvelanderModules {

Reverberator::Reverberator(Quorvelander::SynthState* state) : ModuleWrapper(state) {
    // Cutoffs are in octaves: the two values here lie 6.6438561 apart, and 2 to that power is 100,
    // the ratio of 6,000 Hz to 60 Hz.
    dsp_.inHighFreqCutoff.value = 4.5193868f;   // 6,000 Hz
    dsp_.inLowFreqCutoff.value = -2.1244693f;   // 60 Hz
    dsp_.UseAlternateDecayCurve();              // 0.1 s to 10 s
}

void Reverberator::FillIO() {
    DeclareLinearCVInput(&dsp_.inDecay, "inDecay", 0.0f, 10.0f);
    DeclareListCVInput(&dsp_.inSize, "inSize", {0.0f, 1.0f, 2.0f, 3.0f});
    DeclareLinearCVInput(&dsp_.inDiffusion, "inDiffusion", 0.0f, 10.0f);
    DeclareLinearCVInput(&dsp_.inHighFreqCutoff, "inHighFreqCutoff", 0.93442446f, 6.393856f);
    // On the same scale the lower limit is two octaves under the 60 Hz default, or 15 Hz, and the
    // upper limit is about 10,000 Hz.
    DeclareLinearCVInput(&dsp_.inLowFreqCutoff, "inLowFreqCutoff", -4.1244693f, 5.2563524f);
    DeclareLinearCVInputWithDefault(&dsp_.inEarlyLateBalance, "inEarlyLateBalance", 0.0f, 10.0f, 5.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inMix, "inMix", 0.0f, 10.0f, 5.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inEarly1Tune, "inEarly1Tune", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inEarly2Tune, "inEarly2Tune", -5.0f, 5.0f, 0.0f);
    DeclareAudioInput(&dsp_.inAudioLeft, "inAudioLeft");
    DeclareAudioInput(&dsp_.inAudioRight, "inAudioRight");
    DeclareAudioOutput(&dsp_.outAudioLeft, "outAudioLeft");
    DeclareAudioOutput(&dsp_.outAudioRight, "outAudioRight");
    SetupMultiChannel("inAudioLeft", "inAudioRight");
    SetupMultiChannel("outAudioLeft", "outAudioRight");
}

}  // namespace QuorvelanderModules
