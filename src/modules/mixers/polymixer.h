// The internal mixer that sums the Output module's voices for the output chain.
#pragma once

#include <string>

#include "core/module.h"
#include "quillcore4/mixers/qc4_polymixer.h"

namespace QuorvelanderModules {

class Polymixer : public Quorvelander::ModuleWrapper<qc4::Polymixer<2>> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// The records of its 176 inputs, beyond what a voice's bookkeeping covers.
    static size_t HeapBytesAt(float) { return 2 * qc4::kMaxPolyphony * 1024; }

    // "inAudio1_1", "inAudio1_2" .. "inAudio88_1", "inAudio88_2", then "outAudio1", "outAudio2".
    void FillIO() override {
        for (size_t v = 0; v < qc4::kMaxPolyphony; ++v) {
            const std::string base = "inAudio" + std::to_string(v + 1) + "_";
            DeclareAudioInputArray(dsp_.inputs[v], base.c_str());
        }
        DeclareAudioOutputArray(dsp_.outputs, "outAudio");
    }

    void SetCpuSaverVoiceList(std::vector<CpuTimeSaverVoice>* records) override {
        dsp_.cpuTimeSaverVoices = records;
    }
};

}  // namespace QuorvelanderModules
