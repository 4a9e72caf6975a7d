/*
 * Declares the ports of an exciter that is embedded in a larger voice. It is a free function
 * because the tube and ulvex voices each call it from their own FillIO, passing themselves and the
 * exciter inside their DSP object.
 */
#include "modules/generators/generic_exciter_io.h"

namespace QuorvelanderModules {

void DeclareGenericExciterIO(Quorvelander::Module& m, qc4::GenericExciter& e) {
    // Ports are bound to the addresses of the exciter's fields, so the exciter has to live as long
    // as the module that declares them.
    m.DeclareListCVInput(&e.inMode, "inExciterMode", {0.0f, 1.0f});
    m.DeclarePlainCVInput(&e.inTrigOrEnv, "inExciterTrigOrEnv");
    m.DeclareVelocityCVInput(&e.inVelocity, "inExciterVelocity", 0.75f);
    // 80 Hz to 20 kHz on the pitch scale.
    m.DeclareLinearCVInput(&e.inFrequency, "inExciterFrequency", -1.7094316f, 6.2563524f);
    m.DeclareQuadraticCVInputWithDefault(&e.inGain, "inExciterGain", 0.0f, 10.0f, 10.0f);
    m.DeclareQuadraticCVInputWithDefault(&e.inExternalSignalGain, "inExciterExternalSignalGain", 0.0f, 40.0f, 10.0f);
    m.DeclareLinearCVInputWithDefault(&e.inColor, "inExciterColor", -5.0f, 5.0f, 0.0f);
    m.DeclareLinearCVInputWithDefault(&e.inPitchToFrequency, "inExciterPitchToFrequency", 0.0f, 10.0f, 10.0f);
    m.DeclareAudioInput(&e.inExternalSignal, "inExciterExternalSignal");
    m.DeclareLinearCVInputWithDefault(&e.inPitchToGain, "inExciterPitchToGain", -5.0f, 5.0f, 0.0f);
    m.DeclareLed(&e.outTrigEnvLed, "outExciterTrigEnvLed");
    // Patches that still use the former name reach the velocity port through this alias.
    m.DeclareRenamedIO("inExciterDynamics", "inExciterVelocity");
}

}  // namespace QuorvelanderModules
