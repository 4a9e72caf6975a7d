/*
 * Exposes the delay's MIDI input and output; holding the events back is left to the DSP class.
 */
#include "modules/midi/midi_delay.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void QuorvelanderOneBufferMidiDelay::FillIO() {
    DeclareMidiInput(&dsp_.inMidi, "inMidi");
    DeclareMidiOutput(&dsp_.outMidi, "outMidi");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("QuorvelanderOneBufferMidiDelay", QuorvelanderModules::QuorvelanderOneBufferMidiDelay);
