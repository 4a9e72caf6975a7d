/*
 * Binds the pitch, modulation and sync inputs and the five waveform outputs of an oscillator to
 * names, and rescales the FM amount of older patch records.
 */
#include "modules/generators/classic_vco.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void ClassicVCO::FillIO() {
    DeclarePitchInputs(&dsp_.inFrequency, &dsp_.inFrequencyFine, &dsp_.inFrequencyHertz);
    DeclareLinearCVInputWithDefault(&dsp_.inPulseWidth, "inPulseWidth", 0.5f, 9.5f, 5.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inFMAmount, "inFMAmount", 0.0f, 10.0f, 0.0f);
    DeclarePlainCVInput(&dsp_.inModularPitch, "inModularPitch");
    DeclareAudioInput(&dsp_.inHardSync, "inHardSync");
    DeclareAudioInput(&dsp_.inFM, "inFM");
    DeclareAudioOutput(&dsp_.outSine, "outSine");
    DeclareAudioOutput(&dsp_.outTri, "outTri");
    DeclareAudioOutput(&dsp_.outRect, "outRect");
    DeclareAudioOutput(&dsp_.outSaw, "outSaw");
    DeclareAudioOutput(&dsp_.outSub, "outSub");
}

// Raising typeVersion along with the scaling keeps a second pass from shrinking the amount again.
// A version 1 amount of 5 becomes 1, and the same factor goes to each value in the list. A missing
// input or an empty list changes nothing.
Quorvelander::Module::UserValues ClassicVCO::ConvertUserValues(const UserValues& old) {
    UserValues record = old;
    if (record.typeVersion < 2) {
        record.typeVersion = 2;
        auto fm = record.cvInputs.find("inFMAmount");
        if (fm != record.cvInputs.end())
            for (float& v : fm->second) v *= 0.2f;
    }
    return record;
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("ClassicVCO", QuorvelanderModules::ClassicVCO);
