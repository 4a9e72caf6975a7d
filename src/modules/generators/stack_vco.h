// The Stack VCO module: up to seven detuned oscillators into saw, square and triangle outputs.
#pragma once

#include "core/module.h"
#include "quillcore4/generators/qc4_stack_vco.h"

namespace QuorvelanderModules {

class StackVCO : public Quorvelander::ModuleWrapper<qc4::StackVCO> {
public:
    using ModuleWrapper::ModuleWrapper;

    void FillIO() override;
};

}  // namespace QuorvelanderModules
