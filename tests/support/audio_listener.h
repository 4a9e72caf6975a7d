// A module that reads up to 16 audio outputs as audio, so that the modules feeding it write
// whole blocks (an output nothing reads as audio may be written as one value per block).
#pragma once

#include <cstddef>

#include "core/module.h"
#include "quillcore4/qc4_module_base.h"

namespace testsupport {

class ListenerDSP : public qc4::ModuleBase {
public:
    explicit ListenerDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {}
    qc4::InputBuffer audio[16];
};

/// Audio inputs "audio1".."audio16" that read and do nothing else.
class Listener : public Quorvelander::ModuleWrapper<ListenerDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareAudioInputArray(dsp_.audio, "audio"); }
};

}  // namespace testsupport
