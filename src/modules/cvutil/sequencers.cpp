/*
 * Connects two step sequencers to their named patch ports. Each FillIO first hands itself and its
 * DSP to one shared helper for the clock and reset inputs, then declares the ports of its own
 * kind. No sequencing happens here: these methods only tie DSP fields to names and ranges.
 */
#include "modules/cvutil/sequencers.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

namespace {

// The clock and reset inputs of the shared step engine, with their push buttons.
template <class Sequencer>
void DeclareClockAndReset(Quorvelander::Module& m, Sequencer& d) {
    // The helper works from outside the class through Module&, so the declare methods it uses must
    // stay public. A DSP passed in needs fields with these four names.
    m.DeclarePlainCVInput(&d.clock, "inClock");
    m.DeclareManualCVInput(&d.manualClock, "inManualClock");
    m.DeclarePlainCVInput(&d.reset, "inReset");
    m.DeclareManualCVInput(&d.manualReset, "inManualReset");
}

}  // namespace

void GateSequencer8::FillIO() {
    DeclareClockAndReset(*this, dsp_);
    DeclarePlainCVInput(&dsp_.swapStep, "inSwapStep");
    DeclareLinearCVInput(&dsp_.sequenceLength, "inSequenceLength", 0.0f, 10.0f);
    DeclareCVOutput(&dsp_.longGate, "outLongGate");
    DeclareCVOutput(&dsp_.shortGate, "outShortGate");
    DeclareLed(&dsp_.longGateLed, "outLongGateLed");
    DeclareLed(&dsp_.shortGateLed, "outShortGateLed");
    // The lambda receives each step's variable and name in turn and declares it as a switch input.
    DeclareIOArray(dsp_.steps, "inStep", [this](qc4::InputVar* v, const char* n) { DeclareSwitchCVInput(v, n); });
    DeclareLedArray(dsp_.stepProgramLeds, "outStepProgramLed");
    DeclareLedArray(dsp_.stepRunLeds, "outStepRunLed");
    DeclareCVOutputArray(dsp_.stepClocks, "outStepClock");
}

void GateCVSequencer8::FillIO() {
    DeclareClockAndReset(*this, dsp_);
    DeclarePlainCVInput(&dsp_.recordTrigger, "inRecTrig");
    DeclarePlainCVInput(&dsp_.recordCV, "inRecCV");
    DeclareLinearCVInput(&dsp_.sequenceLength, "inSequenceLength", 0.0f, 10.0f);
    DeclareLinearCVInputWithDefault(&dsp_.rangeStart, "inCVRangeStart", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInput(&dsp_.rangeWidth, "inCVRangeWidth", 0.0f, 10.0f);
    DeclarePlainCVInput(&dsp_.pitch, "inPitch");
    DeclareSwitchCVInput(&dsp_.quantize, "inQuantize");
    DeclareCVOutput(&dsp_.cv, "outCV");
    DeclareCVOutput(&dsp_.longGate, "outLongGate");
    DeclareCVOutput(&dsp_.shortGate, "outShortGate");
    DeclareLed(&dsp_.longGateLed, "outLongGateLed");
    DeclareLed(&dsp_.shortGateLed, "outShortGateLed");
    DeclareLed(&dsp_.quantizeLed, "outQuantizeLed");
    // Each step's CV defaults to 5, the middle of 0 to 10, as the range start above defaults to 0,
    // the middle of -5 to 5.
    DeclareLinearCVInputWithDefaultArray(dsp_.stepCVs, "inStepCV", 0.0f, 10.0f, 5.0f);
    DeclareIOArray(dsp_.stepGates, "inStepGate", [this](qc4::InputVar* v, const char* n) { DeclareSwitchCVInput(v, n); });
    DeclareLedArray(dsp_.stepRecordedLeds, "outStepRecordedLed");
    DeclareLedArray(dsp_.stepGateLeds, "outStepGateLed");
    DeclareLedArray(dsp_.stepRunLeds, "outStepRunLed");
}

}  // namespace QuorvelanderModules

// Registration stands outside the namespace, so the class names are fully qualified.
QV_MODULE_CLASS("GateSequencer8", QuorvelanderModules::GateSequencer8);
QV_MODULE_CLASS("GateCVSequencer8", QuorvelanderModules::GateCVSequencer8);
