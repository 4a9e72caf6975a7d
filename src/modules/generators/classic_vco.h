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
        constexpr size_t kChunk = 16;
        qc4::ClassicOscillator* dsps[kChunk];
        for (size_t first = 0; first < count; first += kChunk) {
            const size_t m = count - first < kChunk ? count - first : kChunk;
            for (size_t v = 0; v < m; ++v) dsps[v] = &static_cast<ClassicVCO*>(voices[first + v])->dsp_;
            qc4::ClassicOscillator::ProcessVoices(dsps, m, blockSize);
        }
    }

    void FillIO() override;
    // Version 1 kept the FM amount five times larger.
    UserValues ConvertUserValues(const UserValues& old) override;
};

}  // namespace QuorvelanderModules
