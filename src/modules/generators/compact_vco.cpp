/*
 * Binds the pitch, waveshape, sub FM and reset inputs and the single output of an oscillator to
 * names.
 */
#include "modules/generators/compact_vco.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void CompactVCO::FillIO() {
    // No names are passed, so the helper itself decides what the three pitch ports are called.
    DeclarePitchInputs(&dsp_.inFrequency, &dsp_.inFrequencyFine, &dsp_.inFrequencyHertz);
    DeclarePlainCVInput(&dsp_.inModularPitch, "inModularPitch");
    DeclareLinearCVInput(&dsp_.inWaveshape, "inWaveshape", 0.0f, 10.0f);
    DeclareLinearCVInput(&dsp_.inSubFM, "inSubFM", 0.0f, 10.0f);
    DeclarePlainCVInput(&dsp_.inReset, "inReset");
    DeclareAudioOutput(&dsp_.outAudio, "outAudio");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("CompactVCO", QuorvelanderModules::CompactVCO);
