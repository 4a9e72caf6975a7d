/*
 * Publishes the pitch detector's signals under their present names and keeps two former names
 * usable.
 */
#include "modules/cvutil/pitch_detector.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void PitchDetector::FillIO() {
    DeclareAudioInput(&dsp_.inAudio, "inAudio");
    // This and the next two declarations share one DSP field, so the three outputs carry the same
    // value.
    DeclareCVOutput(&dsp_.outPitch, "outPitch");
    DeclareCVOutput(&dsp_.outPitch, "outNoteDisplay");
    DeclareCVOutput(&dsp_.outPitch, "outHertzDisplay");
    DeclareCVOutput(&dsp_.outTrigger, "outTrig");
    DeclareLed(&dsp_.outLed, "outTrigLed");
    DeclareCVOutput(&dsp_.outGate, "outGate");
    // The former name comes first, then the present one, which has to be declared above.
    DeclareRenamedIO("outNewNoteTrig", "outTrig");
    DeclareRenamedIO("outDetectionGate", "outGate");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("PitchDetector", QuorvelanderModules::PitchDetector);
