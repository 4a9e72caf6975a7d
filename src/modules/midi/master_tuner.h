// Second link of the MIDI chain: adds the global tuning to every sounding note-on.
#pragma once

#include "core/module.h"
#include "quillcore4/midi/qc4_master_tuner.h"

namespace QuorvelanderModules {

class QuorvelanderMasterTuner : public Quorvelander::SettlingModuleWrapper<qc4::MidiNoteTuner> {
public:
    using SettlingModuleWrapper::SettlingModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
