// Fourth link of the MIDI chain: output n + 1 carries the MIDI of Keyboard voice n.
//
// The DSP is built with its default maximum, every voice a patch can have (kMaxPolyphony).
// Capped at 16, a larger patch would steal notes while voices stay idle, and with the CPU-time
// saver on its saver list would no longer match the polyphony, so sleeping voices handed a note
// would never wake.
#pragma once

#include <vector>

#include "core/module.h"
#include "quillcore4/midi/qc4_mpe_polyphony_manager.h"

namespace QuorvelanderModules {

class QuorvelanderMpeAllocator : public Quorvelander::SettlingModuleWrapper<qc4::MpePolyphonyManager> {
public:
    using SettlingModuleWrapper::SettlingModuleWrapper;
    /// The records of its 88 MIDI outputs, beyond what a voice's bookkeeping covers.
    static size_t HeapBytesAt(float) { return qc4::kMaxPolyphony * 512; }
    void FillIO() override;
    void SetCpuSaverVoiceList(std::vector<CpuTimeSaverVoice>* records) override {
        dsp_.SetCpuSaverVoiceList(records);
    }
};

}  // namespace QuorvelanderModules
