// Passes a MIDI stream on one engine block late, in the same order.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class OneBufferMidiDelay : public ModuleBase {
public:
    explicit OneBufferMidiDelay(float sampleRate) : ModuleBase(sampleRate) {}

    // Nothing to clear: a reset keeps the stored block.
    void OnSampleRateChanged() override {}
    void Process(size_t n);
    // True when Process now would change nothing: no events in, stored or out.
    bool StepChangesNothing() const {
        return store_.count == 0 && outMidi.count == 0 && outMidi.link == &outMidi && store_.link == &store_ &&
               inMidi.Count() == 0;
    }

    InputMidi inMidi;
    OutputMidi outMidi;

private:
    OutputMidi store_;   // this block's input, sent in the next block
};

}  // namespace qc4
