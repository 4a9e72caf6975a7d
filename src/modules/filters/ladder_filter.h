// Two-channel ladder low-pass with drive, FM and a slope morph across its four stages.
#pragma once

#include "core/module.h"
#include "quillcore4/filters/qc4_ladder_filter.h"

namespace QuorvelanderModules {

class LadderFilter : public Quorvelander::ModuleWrapper<qc4::MultiChannelLadderFilter<2>> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
    // The voices' channels side by side (every voice passed is a LadderFilter).
    void ProcessVoices(Quorvelander::Module* const* voices, size_t count, size_t blockSize) override;
};

}  // namespace QuorvelanderModules
