// Entry of the MIDI chain: host MIDI on "inMidi1", the on-screen keyboard on "inMidi2".
#pragma once

#include "core/io_module_interfaces.h"
#include "core/module.h"
#include "quillcore4/midi/qc4_midi_input.h"

namespace QuorvelanderModules {

class QuorvelanderMidiInput : public Quorvelander::SettlingModuleWrapper<qc4::MidiMerge<2>>,
                              public Quorvelander::MidiInputModule {
public:
    using SettlingModuleWrapper::SettlingModuleWrapper;
    void FillIO() override;
    qc4::InputMidi* GetHostMidiInput() override { return &dsp_.inputs[0]; }
};

}  // namespace QuorvelanderModules
