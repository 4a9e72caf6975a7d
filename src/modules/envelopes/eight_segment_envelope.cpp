/*
 * Binds an eight-segment envelope core to its ports and gives a new module a four-segment starting
 * shape. FillIO first writes the start values into the core and then declares the inputs, so the
 * declarations find the values in place. Times, shapes and levels are arrays with one element per
 * segment, while mode, length and bits pick from fixed lists.
 */
#include "modules/envelopes/eight_segment_envelope.h"

#include <vector>

#include "modules/catalogue.h"
#include "quillcore4/envelopes/qc4_adsr.h"

QV_MODULE_CLASS("EightSegmentEnvelopeModule", QuorvelanderModules::EightSegmentEnvelopeModule);

namespace QuorvelanderModules {

namespace {

// A new module: 0.1 s up to 10 V, 0.5 s to 5 V, 5 s to 1 V, held there ("Sus 3"), 0.25 s to 0.
constexpr float kStartTimes[8] = {-3.321928f, -1.0f, 2.321928f, -2.0f, 0.0f, 0.0f, 0.0f, 0.0f};
// Each level is the one its segment arrives at, so the fourth entry, 0 V, ends the start shape.
// The last four entries lie beyond the start length of 4.
constexpr float kStartLevels[8] = {10.0f, 5.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
// Counts from zero: 2 holds at the end of the third segment, at 1 V.
constexpr float kStartMode = 2.0f;
constexpr float kStartLength = 4.0f;

}  // namespace

void EightSegmentEnvelopeModule::FillIO() {
    // Must stay ahead of the declarations below, which take the values present as the knobs'
    // initial ones.
    for (size_t i = 0; i < 8; ++i) {
        qc4::ADSR::SetInitialValue(dsp_.times[i], kStartTimes[i]);
        qc4::ADSR::SetInitialValue(dsp_.levels[i], kStartLevels[i]);
    }
    qc4::ADSR::SetInitialValue(dsp_.mode, kStartMode);
    qc4::ADSR::SetInitialValue(dsp_.length, kStartLength);

    // log2 of 0.0049 s .. 20 s
    DeclareLinearCVInputArray(dsp_.times, "inTime", -7.6730027f, 4.321928f);
    DeclareLinearCVInputWithDefaultArray(dsp_.shapes, "inShape", -5.0f, 5.0f, 0.0f);
    DeclareLinearCVInputArray(dsp_.levels, "inLevel", 0.0f, 10.0f);
    DeclarePlainCVInput(&dsp_.upRatio, "inUpRatio");
    DeclarePlainCVInput(&dsp_.downRatio, "inDownRatio");
    DeclarePlainCVInput(&dsp_.reset, "inReset");
    DeclarePlainCVInput(&dsp_.trigger, "inTrig");
    DeclarePlainCVInput(&dsp_.gate, "inGate");
    DeclareManualCVInput(&dsp_.manualGate, "inManualGate");
    // The default passed here, -2, is not the start value: a new module begins at mode 2. Length
    // likewise has default 8 but starts at 4.
    DeclareListCVInputWithDefault(&dsp_.mode, "inMode",
                                  {-2.0f, -1.0f, 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}, -2.0f);
    DeclareListCVInputWithDefault(&dsp_.length, "inLength", {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}, 8.0f);
    DeclareListCVInputWithDefault(&dsp_.bits, "inBits",
                                  {2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 10.0f, 12.0f, 14.0f, 16.0f, 32.0f}, 32.0f);
    DeclareVelocityCVInput(&dsp_.velocity, "inVelocity", 0.4f);
    DeclareCVOutput(&dsp_.envelope, "outEnvelope");
    DeclareLed(&dsp_.envelopeLed, "outEnvelopeLed");
    DeclareLedArray(dsp_.activeLeds, "outActiveLed");
    DeclareLedArray(dsp_.currentLeds, "outCurrentLed");

    // Lets patches that still say inDynamics reach the velocity input.
    DeclareRenamedIO("inDynamics", "inVelocity");
}

}  // namespace QuorvelanderModules
