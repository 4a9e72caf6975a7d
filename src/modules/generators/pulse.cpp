/*
 * Binds the ports of a pulse generator to names and converts the pulse length in older patch
 * records to log2 of seconds. Two module types share the code and differ in the touch input they
 * declare.
 */
#include "modules/generators/pulse.h"

#include <cmath>

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void PulseBase::FillIO() {
    // The limits are log2 of seconds, from 0.0001 s to 10 s.
    DeclareLinearCVInput(&dsp_.inPulseLength, "inPulseLength", -13.287712f, 3.321928f);
    DeclareSwitchCVInput(&inX10, "inX10");
    DeclareLinearCVInput(&dsp_.inCutoff, "inCutoff", -5.7094316f, 6.256352f);
    DeclareLinearCVInputWithDefault(&dsp_.inAmplitude, "inAmplitude", 0.0f, 10.0f, 5.0f);
    DeclareManualCVInput(&dsp_.inManualTrig, "inManualTrig");
    DeclareLinearCVInput(&dsp_.inFilterGain, "inFilterGain", 0.0f, qc4::Pulse::kMaxGainOctaves);
    // A module gets one of the two touch ports, never both, so patches of the two types differ in
    // this port's name.
    if (touch_ == TouchInput::kVelocity)
        DeclareVelocityCVInput(&dsp_.inVelocity, "inVelocity", 0.4f);
    else
        DeclareDynamicsCVInput(&dsp_.inDynamics, "inDynamics", 0.2f);
    DeclarePlainCVInput(&dsp_.inTrig, "inTrig");
    DeclareAudioOutput(&dsp_.outPulse, "outPulse");
    DeclareAudioOutput(&dsp_.outLP, "outLP");
    DeclareAudioOutput(&dsp_.outBP, "outBP");
    DeclareAudioOutput(&dsp_.outHP, "outHP");
    DeclareLed(&dsp_.outTrigLed, "outTrigLed");
    DeclareLed(&dsp_.outClipLed, "outClipLed");
}

Quorvelander::Module::UserValues PulseBase::ConvertUserValues(const UserValues& old) {
    UserValues record = old;
    if (record.typeVersion >= 2) return record;
    // A record may carry an input with an empty list of values: it says nothing, so it is skipped.
    auto x10 = record.cvInputs.find("inX10");
    // The switch holds 0 or 10, so 2 is enough to tell them apart. A missing or empty entry counts
    // as off.
    const bool x10On = x10 != record.cvInputs.end() && !x10->second.empty() && x10->second[0] >= 2.0f;
    // With x10 off, a stored 9.965784 means 1000 microseconds and becomes log2(0.001) = -9.965784.
    // With it on, a stored 3.321928 means 10 hundreds of microseconds and gives the same result.
    const double factor = x10On ? 0.0001 : 1.0000001e-6;
    auto length = record.cvInputs.find("inPulseLength");
    if (length != record.cvInputs.end() && !length->second.empty())
        length->second[0] = float(std::log2(std::exp2(double(length->second[0])) * factor));
    record.typeVersion = 2;
    return record;
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("PulseV2", QuorvelanderModules::Pulse);
QV_MODULE_CLASS("Pulse", QuorvelanderModules::PulsePreZO5);
