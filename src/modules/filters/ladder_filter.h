// Two-channel ladder low-pass with drive, FM and a slope morph across its four stages.
#pragma once

#include "core/module.h"
#include "quillcore4/filters/qc4_ladder_filter.h"

namespace QuorvelanderModules {

class LadderFilter : public Quorvelander::ModuleWrapper<qc4::MultiChannelLadderFilter<2>> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
