#include "modules/midi/keyboard.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void MpeMasterMidiToCV::FillIO() {
    DeclareCVOutput(&dsp_.outTrig, "outTrig");
    DeclareCVOutput(&dsp_.outGate, "outGate");
    DeclareCVOutput(&dsp_.outRelease, "outRelease");
    DeclareCVOutput(&dsp_.outNote, "outNote");
    DeclareCVOutput(&dsp_.outPitchBend, "outPitchBend");
    DeclareCVOutput(&dsp_.outPitch, "outPitch");
    DeclareCVOutput(&dsp_.outVelocity, "outVelocity");
    DeclareCVOutput(&dsp_.outReleaseVelocity, "outReleaseVelocity");
    DeclareCVOutputArray(dsp_.outCV, "outCV");
    DeclareLed(&dsp_.outGateLed, "outGateLed");
    DeclareLed(&dsp_.outTrigLed, "outTrigLed");
    DeclareLed(&dsp_.outReleaseLed, "outReleaseLed");
    DeclareCVOutput(&dsp_.outVelocityLevel, "outVelocityLevel");
    DeclareCVOutput(&dsp_.outReleaseVelocityLevel, "outReleaseVelocityLevel");
    // One input under two names; the document wires "inMidi".
    DeclareMidiInput(&dsp_.inMidi, "inMidi");
    DeclareMidiInput(&dsp_.inMidi, "inInternalMidi");
}

void MpeMasterMidiToCV::Process(size_t blockSize) {
    dsp_.Process(blockSize);
    Publish(this, woken_, dsp_.outPitch.value);
    woken_ = false;
}

void MpeMasterMidiToCV::WakeUp() {
    dsp_.Reset();
    woken_ = true;
}

void MpeMasterMidiToCV::SetCpuSaverVoice(CpuTimeSaverVoice* record) {
    // A held note keeps the voice awake.
    if (record) record->AddGate(&dsp_.outGate);
}

Quorvelander::Module::UserValues MpeMasterMidiToCV::ConvertUserValues(const UserValues& old) {
    if (old.typeVersion != 1) return old;
    // Version 1 had the mono/poly switch here; it moved to the Synth Mode module.
    UserValues converted = old;
    converted.cvInputs.erase("inMonoPoly");
    converted.typeVersion = 2;
    return converted;
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("MpeMasterMidiToCV", QuorvelanderModules::MpeMasterMidiToCV);
