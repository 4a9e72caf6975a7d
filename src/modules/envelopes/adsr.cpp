/*
 * Wraps one envelope core as three modules that differ in their level input and in how many ports
 * they expose. The constructors put start values into the core, and FillIO later binds the core's
 * fields to port names. Two file-local helpers hold what the modules share: the start values, and
 * the ranges of the time, sustain and curve knobs.
 */
#include "modules/envelopes/adsr.h"

#include "modules/catalogue.h"

// The registered names and class names cross over: "ADSR" creates the predecessor ADSRPreZO5,
// while the class ADSR is registered as "ADSRv2".
QV_MODULE_CLASS("ADSRv2", QuorvelanderModules::ADSR);
QV_MODULE_CLASS("ADSR", QuorvelanderModules::ADSRPreZO5);
QV_MODULE_CLASS("MicroADSR", QuorvelanderModules::MicroADSR);

namespace QuorvelanderModules {

namespace {

// A 30 ms attack and a 5 V sustain for a new module.
void SetModuleStartValues(qc4::ADSR& dsp) {
    // Times are log2 of seconds: 2^-5.0588937 is 0.03. Decay and release are not set here and keep
    // the core's own values.
    qc4::ADSR::SetInitialValue(dsp.attack, -5.0588937f);
    qc4::ADSR::SetInitialValue(dsp.sustain, 5.0f);
}

void DeclareTimesAndCurve(Quorvelander::Module* m, qc4::ADSR& dsp) {
    // 2^-8 to 2^3 s is about 4 ms to 8 s; decay and release below run from about 16 ms to 32 s.
    m->DeclareLinearCVInput(&dsp.attack, "inAttack", -8.0f, 3.0f);
    m->DeclareLinearCVInput(&dsp.decay, "inDecay", -6.0f, 5.0f);
    m->DeclareLinearCVInput(&dsp.sustain, "inSustain", 0.0f, 10.0f);
    m->DeclareLinearCVInput(&dsp.release, "inRelease", -6.0f, 5.0f);
    m->DeclareLinearCVInput(&dsp.linExp, "inLinExp", -5.0f, 5.0f);
}

}  // namespace

ADSRBase::ADSRBase(Quorvelander::SynthState* state, bool dynamicsInput)
    : ModuleWrapper(state), dynamicsInput_(dynamicsInput) {
    SetModuleStartValues(dsp_);
}

void ADSRBase::FillIO() {
    DeclarePlainCVInput(&dsp_.gate, "inGate");
    DeclareManualCVInput(&dsp_.manualGate, "inManualGate");
    DeclarePlainCVInput(&dsp_.trigger, "inTrig");
    DeclarePlainCVInput(&dsp_.reset, "inReset");
    // Just one of the two level inputs gets a name, so a module never shows both.
    if (dynamicsInput_)
        DeclarePlainCVInput(&dsp_.dynamics, "inDynamics");
    else
        DeclareVelocityCVInput(&dsp_.velocity, "inVelocity", 0.4f);
    DeclareTimesAndCurve(this, dsp_);
    DeclareCVOutput(&dsp_.envelope, "outEnvelope");
    DeclareLed(&dsp_.envelopeLed, "outEnvelopeLed");
    DeclareCVOutput(&dsp_.envelopeInv, "outEnvelopeInv");
    DeclareLed(&dsp_.envelopeInvLed, "outEnvelopeInvLed");
    DeclareCVOutput(&dsp_.endOfAttack, "outEndOfAttack");
    DeclareLed(&dsp_.endOfAttackLed, "outEndOfAttackLed");
    DeclareCVOutput(&dsp_.endOfDecay, "outEndOfDecay");
    DeclareLed(&dsp_.endOfDecayLed, "outEndOfDecayLed");
    DeclareCVOutput(&dsp_.endOfRelease, "outEndOfRelease");
    DeclareLed(&dsp_.endOfReleaseLed, "outEndOfReleaseLed");
}

ADSRPreZO5::ADSRPreZO5(Quorvelander::SynthState* state) : ADSRBase(state, true) {
    // Set on top of the shared start values; the ADSR class leaves this flag at the core's own
    // setting.
    dsp_.levelTracking = false;
}

MicroADSR::MicroADSR(Quorvelander::SynthState* state) : ModuleWrapper(state) {
    SetModuleStartValues(dsp_);
}

void MicroADSR::FillIO() {
    DeclarePlainCVInput(&dsp_.gate, "inGate");
    DeclareManualCVInput(&dsp_.manualGate, "inManualGate");
    DeclarePlainCVInput(&dsp_.trigger, "inTrig");
    DeclareVelocityCVInput(&dsp_.velocity, "inVelocity", 0.4f);
    DeclareTimesAndCurve(this, dsp_);
    DeclareCVOutput(&dsp_.envelope, "outEnvelope");
    DeclareLed(&dsp_.envelopeLed, "outEnvelopeLed");
    // This module declares no inDynamics of its own, so the old name can point to inVelocity.
    DeclareRenamedIO("inDynamics", "inVelocity");
}

}  // namespace QuorvelanderModules
