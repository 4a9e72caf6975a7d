// The one-buffer MIDI delay: MIDI in, the same MIDI out one engine block later.
#pragma once

#include "core/module.h"
#include "quillcore4/midi/qc4_midi_delay.h"

namespace QuorvelanderModules {

class QuorvelanderOneBufferMidiDelay : public Quorvelander::SettlingModuleWrapper<qc4::OneBufferMidiDelay> {
public:
    using SettlingModuleWrapper::SettlingModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
