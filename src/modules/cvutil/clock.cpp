/*
 * Connects the fields of one clock DSP to named inputs, outputs and LEDs, once for the master
 * clock and once for the patch clock. Both share the tempo range, the division list and the tempo
 * declaration; the master clock adds an external-sync switch, an automation list and the host
 * transport, while the patch clock adds a master-tempo input instead.
 */
#include "modules/cvutil/clock.h"

#include "modules/catalogue.h"
#include "platform/kiv_gui_system.h"

namespace QuorvelanderModules {

namespace {

// log2 of 5/60 and 500/60: 5 to 500 BPM.
constexpr float kTempoMin = -3.5849624f;
constexpr float kTempoMax = 3.0588937f;

// A static returned by reference, so both clocks use one list that outlives every module.
const std::vector<float>& DivisionValues() {
    static const std::vector<float> values = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    return values;
}

// A new tempo knob value must reach the clock at once instead of gliding there.
void DeclareTempo(Quorvelander::Module* m, qc4::InputVar* v) {
    // The default of 1.0 is 2^1 = 2 beats a second, or 120 BPM. The descriptor is tested because
    // the declaration may return null, and then there is no smoothing to turn off.
    if (Quorvelander::CVInputDesc* d = m->DeclareLinearCVInputWithDefault(v, "inTempo", kTempoMin, kTempoMax, 1.0f))
        d->smoothing = false;
}

}  // namespace

// Static because FillIO hands over the address of the list, not a copy. Each name has to equal one
// that MasterClock::FillIO declares.
const std::vector<std::string>& MasterClockAutomationList() {
    static const std::vector<std::string> list = {"inTempo", "inPlay", "inSwing", "inDiv"};
    return list;
}

void MasterClock::FillIO() {
    DeclareSwitchCVInput(&dsp_.externalSync, "inExternalSync");
    DeclareTempo(this, &dsp_.tempo);
    DeclareCVOutput(&dsp_.tempoWithoutModOut, "outTempoWithoutMod");
    DeclarePlainCVInput(&dsp_.masterPlay, "inMasterPlay");
    DeclareSwitchCVInput(&dsp_.play, "inPlay");
    DeclareLed(&dsp_.masterPlayLed, "outMasterPlayLed");
    DeclareLed(&dsp_.manualPlayLed, "outManualPlayLed");
    DeclareListCVInput(&dsp_.division, "inDiv", DivisionValues());
    DeclareLinearCVInputWithDefault(&dsp_.swing, "inSwing", -5.0f, 5.0f, 0.0f);
    DeclareCVOutput(&dsp_.tempoOut, "outTempo");
    DeclareCVOutput(&dsp_.playGateOut, "outPlayGate");
    DeclareCVOutput(&dsp_.resetOut, "outReset");
    DeclareCVOutput(&dsp_.clockOut, "outClock");
    DeclareLed(&dsp_.resetLed, "outResetLed");
    DeclareLed(&dsp_.playLed, "outPlayLed");
    DeclareLed(&dsp_.internalSyncLed, "outInternalSyncLed");
    DeclareLed(&dsp_.externalSyncLed, "outExternalSyncLed");
    DeclareLed(&dsp_.clockLed, "outClockLed");
    SetAutomationList(&MasterClockAutomationList());
}

void MasterClock::SetTransport(const Quorvelander::Transport* transport) {
    // The standalone program has no host to follow.
    if (kiv::IsRunningStandalone()) return;
    // Only the pointer is kept, so the transport has to stay valid for as long as the clock reads
    // it.
    dsp_.transport = transport;
}

void Clock::FillIO() {
    DeclareTempo(this, &dsp_.tempo);
    DeclareLed(&dsp_.internalSyncLed, "outInternalSyncLed");
    // The master's tempo arrives here as a plain input with no range or default of its own, unlike
    // inTempo.
    DeclarePlainCVInput(&dsp_.masterTempo, "inMasterTempo");
    DeclareLed(&dsp_.masterSyncLed, "outMasterSyncLed");
    DeclareCVOutput(&dsp_.tempoWithoutModOut, "outTempoWithoutMod");
    DeclareLinearCVInputWithDefault(&dsp_.swing, "inSwing", -5.0f, 5.0f, 0.0f);
    DeclarePlainCVInput(&dsp_.masterPlay, "inMasterPlay");
    DeclareSwitchCVInput(&dsp_.play, "inPlay");
    DeclareCVOutput(&dsp_.playGateOut, "outPlayGate");
    DeclareLed(&dsp_.masterPlayLed, "outMasterPlayLed");
    DeclareLed(&dsp_.manualPlayLed, "outManualPlayLed");
    DeclareLed(&dsp_.playLed, "outPlayLed");
    DeclareCVOutput(&dsp_.resetOut, "outReset");
    DeclareLed(&dsp_.resetLed, "outResetLed");
    DeclareCVOutput(&dsp_.tempoOut, "outTempo");
    DeclareListCVInput(&dsp_.division, "inDiv", DivisionValues());
    DeclareCVOutput(&dsp_.clockOut, "outClock");
    DeclareLed(&dsp_.clockLed, "outClockLed");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("MasterClock", QuorvelanderModules::MasterClock);
// The macro builds the binder's variable name from the line number, so two bindings in a file have
// to stand on separate lines.
QV_MODULE_CLASS("Clock", QuorvelanderModules::Clock);
