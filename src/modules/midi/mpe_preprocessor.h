// Third link of the MIDI chain: cleans the stream for the voice allocator.
#pragma once

#include "core/module.h"
#include "quillcore4/midi/qc4_mpe_preprocessor.h"

namespace QuorvelanderModules {

class QuorvelanderMpePreprocessor : public Quorvelander::SettlingModuleWrapper<qc4::MpeRawToClean> {
public:
    using SettlingModuleWrapper::SettlingModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
