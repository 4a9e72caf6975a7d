// The Classic VCO module: five band-limited waveforms from one pitch, with FM and hard sync.
#pragma once

#include "core/module.h"
#include "quillcore4/generators/qc4_classic_vco.h"

namespace QuorvelanderModules {

class ClassicVCO : public Quorvelander::ModuleWrapper<qc4::ClassicOscillator> {
public:
    using ModuleWrapper::ModuleWrapper;

    // The voices' steady saw loops two by two (every voice passed is a ClassicVCO).
    void ProcessVoices(Quorvelander::Module* const* voices, size_t count, size_t blockSize) override {
        ProcessDspVoices(voices, count, blockSize);
    }

    void FillIO() override;
    // Version 1 kept the FM amount five times larger.
    UserValues ConvertUserValues(const UserValues& old) override;
};

}  // namespace QuorvelanderModules
