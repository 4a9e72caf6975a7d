/*
 * Binds the pitch inputs, the phase-distortion and rez controls and the two outputs of an
 * oscillator to names.
 */
#include "modules/generators/rez_oscillator.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void RezOscillator::FillIO() {
    DeclarePitchInputs(&dsp_.inFrequency, &dsp_.inFrequencyFine, &dsp_.inFrequencyHertz);
    DeclarePlainCVInput(&dsp_.inModularPitch, "inModularPitch");
    DeclareLinearCVInput(&dsp_.inPhaseDistortion, "inPhaseDistortion", 0.0f, 10.0f);
    // This range is ten units wide around a default of 0, whereas the FM and key-follow amounts
    // below start at 0 and go up to 10.
    DeclareLinearCVInputWithDefault(&dsp_.inRezFrequency, "inRezFrequency", -4.0f, 6.0f, 0.0f);
    DeclareLinearCVInput(&dsp_.inRezFM, "inRezFM", 0.0f, 10.0f);
    DeclareLinearCVInput(&dsp_.inRezKeyFollow, "inRezKeyFollow", 0.0f, 10.0f);
    DeclareAudioOutput(&dsp_.outPhaseDistortion, "outPhaseDistortion");
    DeclareAudioOutput(&dsp_.outRez, "outRez");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("RezOscillator", QuorvelanderModules::RezOscillator);
