/*
 * Declares one MIDI input and an output array whose size comes from the DSP, not from here.
 */
#include "modules/midi/mpe_allocator.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void QuorvelanderMpeAllocator::FillIO() {
    DeclareMidiInput(&dsp_.in, "inMidi");
    DeclareMidiOutputArray(dsp_.outputs, "outMidi");
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("QuorvelanderMpeAllocator", QuorvelanderModules::QuorvelanderMpeAllocator);
