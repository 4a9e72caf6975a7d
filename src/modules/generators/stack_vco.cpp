/*
 * Binds the pitch inputs, the stack controls and the three waveform outputs of an oscillator to
 * names.
 */
#include "modules/generators/stack_vco.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void StackVCO::FillIO() {
    DeclarePitchInputs(&dsp_.inFrequency, &dsp_.inFrequencyFine, &dsp_.inFrequencyHertz);
    // Detune and stack amount both default to 0, the bottom of their ranges.
    DeclareLinearCVInputWithDefault(&dsp_.inDetune, "inDetune", 0.0f, 10.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&dsp_.inStackAmount, "inStackAmount", 0.0f, 10.0f, 0.0f);
    DeclarePlainCVInput(&dsp_.inModularPitch, "inModularPitch");
    DeclareAudioOutput(&dsp_.outSaw, "outSaw");
    DeclareAudioOutput(&dsp_.outSquare, "outSquare");
    DeclareAudioOutput(&dsp_.outTriangle, "outTriangle");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("StackVCO", QuorvelanderModules::StackVCO);
