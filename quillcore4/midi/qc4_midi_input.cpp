#include "quillcore4/midi/qc4_midi_input.h"

namespace qc4 {

template class MidiMerge<2>;

}  // namespace qc4
