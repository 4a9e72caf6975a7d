/*
 * Declares the tuner's single MIDI input and output, the points where it joins the chain.
 */
#include "modules/midi/master_tuner.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void QuorvelanderMasterTuner::FillIO() {
    DeclareMidiInput(&dsp_.in, "inMidi");
    DeclareMidiOutput(&dsp_.out, "outMidi");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("QuorvelanderMasterTuner", QuorvelanderModules::QuorvelanderMasterTuner);
