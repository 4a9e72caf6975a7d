/*
 * Gives a three-operator FM voice its starting sound and binds its ports to names. The constructor
 * fills the per-operator inputs from small tables, and FillIO then declares the shared inputs
 * followed by arrays with one port per operator. Ratios are held as indexes into the DSP object's
 * ratio table, so both methods consult it.
 */
#include "modules/generators/three_op_fm.h"

#include <vector>

#include "modules/catalogue.h"

namespace QuorvelanderModules {

ThreeOpFM::ThreeOpFM(Quorvelander::SynthState* state) : ModuleWrapper(state) {
    const std::vector<float>& table = dsp_.RatioTable();
    // Entry i of each table belongs to operator i. The first two operators start at volume 0 and
    // the third at 10, with ratio 1 and full sustain.
    const float ratios[] = {4.0f, 2.0f, 1.0f};
    const float volumes[] = {0.0f, 0.0f, 10.0f};
    // Times are base-2 logarithms: 2^-3.321928 is 0.1 and 2^-5.643856 is 0.02. The releases below
    // come to 0.1, 0.2 and 0.3.
    const float attacks[] = {-3.321928f, -5.643856f, -5.643856f};
    const float sustains[] = {0.0f, 2.5f, 10.0f};
    const float releases[] = {-3.321928f, -2.321928f, -1.7369655f};
    // The loop is bounded by the DSP object's operator count, so a larger count needs longer
    // tables here. Decay is not set and keeps the value the DSP object gives it.
    for (size_t i = 0; i < qc4::ThreeOpFM::kOperators; ++i) {
        qc4::ADSR::SetInitialValue(dsp_.inRatio[i], qc4::FMRatioIndex(table, ratios[i]));
        qc4::ADSR::SetInitialValue(dsp_.inVolume[i], volumes[i]);
        qc4::ADSR::SetInitialValue(dsp_.inAttack[i], attacks[i]);
        qc4::ADSR::SetInitialValue(dsp_.inSustain[i], sustains[i]);
        qc4::ADSR::SetInitialValue(dsp_.inRelease[i], releases[i]);
    }
}

void ThreeOpFM::FillIO() {
    DeclarePitchInputs(&dsp_.inFrequency, &dsp_.inFrequencyFine, &dsp_.inFrequencyHertz);
    DeclarePlainCVInput(&dsp_.inModularPitch, "inModularPitch");
    DeclarePlainCVInput(&dsp_.inVelocity, "inVelocity");
    DeclarePlainCVInput(&dsp_.inTrig, "inTrig");
    DeclarePlainCVInput(&dsp_.inGate, "inGate");
    DeclareLinearCVInput(&dsp_.inPitchToDecay, "inPitchToDecay", 0.0f, 5.0f);
    DeclareListCVInput(&dsp_.inAlgorithm, "inAlgorithm", {0.0f, 1.0f, 2.0f, 3.0f});
    DeclareAudioOutput(&dsp_.outAudio, "outAudio");
    const std::vector<float>& table = dsp_.RatioTable();
    // The default is the index of ratio 1 for each operator, although the constructor starts the
    // first two at ratios 4 and 2.
    DeclareListCVInputWithDefaultArray(dsp_.inRatio, "inRatio", qc4::FMRatioIndexes(table), qc4::FMRatioIndex(table, 1.0f));
    DeclareQuadraticCVInputWithDefaultArray(dsp_.inRatioFine, "inRatioFine", -5.0f, 5.0f, 0.0f);
    DeclareQuadraticCVInputArray(dsp_.inFeedbackAmount, "inFeedbackAmount", 0.0f, 10.0f);
    DeclareQuadraticCVInputArray(dsp_.inVolume, "inVolume", 0.0f, 10.0f);
    DeclareLinearCVInputWithDefaultArray(dsp_.inVelocityToADSR, "inVelocityToADSR", -5.0f, 5.0f, 0.0f);
    DeclarePlainCVInputArray(dsp_.inExternalEnv, "inExternalEnv");
    // As powers of two the attack limits are 1/256 and 8, while decay and release run from 1/64 to
    // 32.
    DeclareLinearCVInputArray(dsp_.inAttack, "inAttack", -8.0f, 3.0f);
    DeclareLinearCVInputArray(dsp_.inDecay, "inDecay", -6.0f, 5.0f);
    DeclareQuadraticCVInputArray(dsp_.inSustain, "inSustain", 0.0f, 10.0f);
    DeclareLinearCVInputArray(dsp_.inRelease, "inRelease", -6.0f, 5.0f);
    DeclareAudioInputArray(dsp_.inExternalFM, "inExternalFM");
    DeclareLinearCVInputWithDefaultArray(dsp_.inPitchEnvAmount, "inPitchEnvAmount", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInputArray(dsp_.inPitchEnvDecay, "inPitchEnvDecay", -8.0f, 3.0f);
    DeclareLinearCVInputArray(dsp_.inPitchEnvLinExp, "inPitchEnvLinExp", 0.0f, 10.0f);
    DeclareLinearCVInputWithDefaultArray(dsp_.inKeyToVolume, "inKeyToVolume", -5.0f, 5.0f, 0.0f);
    DeclareLedArray(dsp_.outExternalEnvLed, "outExternalEnvLed");
    DeclareLedArray(dsp_.outInternalEnvLed, "outInternalEnvLed");
    // A rename covers one full port name, so the array of velocity amounts needs an entry for each
    // numbered port.
    DeclareRenamedIO("inDynamics", "inVelocity");
    DeclareRenamedIO("inDynamicsToADSR1", "inVelocityToADSR1");
    DeclareRenamedIO("inDynamicsToADSR2", "inVelocityToADSR2");
    DeclareRenamedIO("inDynamicsToADSR3", "inVelocityToADSR3");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("ThreeOpFM", QuorvelanderModules::ThreeOpFM);
