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

    InputMidi inMidi;
    OutputMidi outMidi;

private:
    OutputMidi store_;   // this block's input, sent in the next block
};

}  // namespace qc4
