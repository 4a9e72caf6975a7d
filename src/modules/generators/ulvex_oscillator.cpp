/*
 * Binds the ports of a voice in which an exciter drives a bank of modes and a limiter supplies the
 * output. The constructor sets the starting body and decay, which the declarations in FillIO then
 * pick up.
 */
#include "modules/generators/ulvex_oscillator.h"

#include "modules/catalogue.h"
#include "modules/generators/generic_exciter_io.h"

namespace QuorvelanderModules {

namespace {
constexpr float kLog2Of10 = 3.321928f;   // output gain from 0.1 to 10
}

UlvexOscillator::UlvexOscillator(Quorvelander::SynthState* state) : ModuleWrapper(state) {
    // Declarations take these as the knobs' initial values.
    dsp_.resonator.inObject.value = 6.0f;
    dsp_.inDecay.value = 9.0f;
}

// The density choices follow (modes - 1) / 7: 17 modes give 16 / 7 = 2.2857144 and 71 give 70 / 7
// = 10. A new choice has to be worked out the same way.
void UlvexOscillator::FillIO() {
    qc4::UlvexOscillatorFilter& bank = dsp_.resonator;
    DeclareGenericExciterIO(*this, dsp_.exciter);
    DeclarePitchInputs(&dsp_.inFrequency, &dsp_.inFrequencyFine, &dsp_.inFrequencyHertz);
    // The constructor's starting value of 9 is the middle of this range.
    DeclareLinearCVInput(&dsp_.inDecay, "inDecay", 4.0f, 14.0f);
    DeclarePlainCVInput(&dsp_.inGateToDecay, "inGateToDecay");
    DeclareLinearCVInput(&dsp_.inGateToDecayAmount, "inGateToDecayAmount", 0.0f, -10.0f);
    DeclareLed(&dsp_.outGateLed, "outGateLed");
    // Several ports are named differently from their fields: "inTone" sets inTilt and "inMaterial"
    // sets inDamping.
    DeclareLinearCVInputWithDefault(&bank.inTilt, "inTone", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInputWithDefault(&bank.inObject, "inResonator", 0.0f, 10.0f, 6.0f);
    DeclareLinearCVInputWithDefault(&bank.inDamping, "inMaterial", -7.5f, 2.5f, -2.5f);
    DeclareLinearCVInput(&bank.inPosition, "inPosition", 0.0f, 10.0f);
    DeclareLinearCVInputWithDefault(&bank.inOutputGain, "inOutputGain", -kLog2Of10, kLog2Of10, 0.0f);
    // 4, 17, 31 and 71 modes.
    DeclareListCVInput(&bank.inModeCount, "inDensity", {0.42857146f, 2.2857144f, 4.2857146f, 10.0f});
    DeclarePlainCVInput(&dsp_.inModularPitch, "inModularPitch");
    // The sound leaves through the limiter, so the output gain above acts on the bank before
    // limiting.
    DeclareAudioOutput(&dsp_.limiter.outputs[0], "outAudio");
    DeclareLed(&dsp_.limiter.limitingLed, "outOverLed");
    DeclareRenamedIO("inGateCV", "inGateToDecay");
    DeclareRenamedIO("inGateAmount", "inGateToDecayAmount");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("UlvexOscillator", QuorvelanderModules::UlvexOscillator);
