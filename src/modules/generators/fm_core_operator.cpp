/*
 * Binds the ports of a single FM operator to names and starts it at a frequency ratio of 1. The
 * ratio knob holds an index into the DSP object's ratio table, not the ratio itself, so the
 * constructor and FillIO both translate through that table.
 */
#include "modules/generators/fm_core_operator.h"

#include <vector>

#include "modules/catalogue.h"
#include "quillcore4/envelopes/qc4_adsr.h"

namespace QuorvelanderModules {

FMCoreOperator::FMCoreOperator(Quorvelander::SynthState* state) : ModuleWrapper(state) {
    qc4::ADSR::SetInitialValue(dsp_.inRatio, qc4::FMRatioIndex(dsp_.RatioTable(), 1.0f));
}

void FMCoreOperator::FillIO() {
    DeclarePitchInputs(&dsp_.inFrequency, &dsp_.inFrequencyFine, &dsp_.inFrequencyHertz);
    DeclarePlainCVInput(&dsp_.inModularPitch, "inModularPitch");
    // The choices are table indexes, and the default is looked up in the same table so that it
    // matches one of them.
    DeclareListCVInputWithDefault(&dsp_.inRatio, "inRatio", qc4::FMRatioIndexes(dsp_.RatioTable()),
                                  qc4::FMRatioIndex(dsp_.RatioTable(), 1.0f));
    DeclareQuadraticCVInputWithDefault(&dsp_.inRatioFine, "inRatioFine", -5.0f, 5.0f, 0.0f);
    DeclarePlainCVInput(&dsp_.inAmplitude, "inAmplitude");
    DeclareQuadraticCVInput(&dsp_.inFeedbackAmount, "inFeedbackAmount", 0.0f, 10.0f);
    DeclareQuadraticCVInputArray(dsp_.inFMAmount, "inFMAmount", 0.0f, 10.0f);
    // On the pitch scale the range is 20 Hz to 20 kHz, with the default 1.9344244 at 1 kHz.
    DeclareLinearCVInputWithDefault(&dsp_.inLowPassFM2, "inLowPassFM2", -3.7094316f, 6.2563524f, 1.9344244f);
    DeclareAudioInputArray(dsp_.inFM, "inFM");
    DeclareAudioOutput(&dsp_.outAudio, "outAudio");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("DigitalFMOne", QuorvelanderModules::FMCoreOperator);
