/*
 * Declares the merger's inputs as one array under "inMidi" and the merged stream as "outMidi".
 */
#include "modules/midi/midi_input.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void QuorvelanderMidiInput::FillIO() {
    DeclareMidiInputArray(dsp_.inputs, "inMidi");
    DeclareMidiOutput(&dsp_.out, "outMidi");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("QuorvelanderMidiInput", QuorvelanderModules::QuorvelanderMidiInput);
