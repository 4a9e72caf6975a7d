/*
 * Binds one signal, a gate and its manual button to the hold DSP, maps two former port names to
 * the present ones, and upgrades version 1 values.
 */
#include "modules/cvutil/sample_and_hold.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("SampleAndHold", QuorvelanderModules::SampleAndHold);

namespace QuorvelanderModules {

void SampleAndHold::FillIO() {
    DeclareAudioInput(&dsp_.inSignal, "inSignal");
    DeclareAudioInput(&dsp_.inGate, "inGate");
    DeclareManualCVInput(&dsp_.inManualGate, "inManualGate");
    DeclareLed(&dsp_.outGateLed, "outGateLed");
    DeclareAudioOutput(&dsp_.outSHSignal, "outSHSignal");
    DeclareAudioOutput(&dsp_.outTHSignal, "outTHSignal");
    DeclareRenamedIO("inHold", "inGate");
    DeclareRenamedIO("outSignal", "outSHSignal");
}

Quorvelander::Module::UserValues SampleAndHold::ConvertUserValues(const UserValues& old) {
    if (old.typeVersion >= 2) return old;
    UserValues v = old;
    // The old manual value is dropped, not copied to inManualGate; erasing a key that is absent
    // does nothing.
    v.cvInputs.erase("inManualHold");
    v.typeVersion = 2;
    return v;
}

}  // namespace QuorvelanderModules
