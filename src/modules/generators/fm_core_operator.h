// The FM core operator module: one sine operator with four FM inputs, feedback and a ratio.
#pragma once

#include "core/module.h"
#include "quillcore4/generators/qc4_fm_core_operator.h"

namespace QuorvelanderModules {

class FMCoreOperator : public Quorvelander::ModuleWrapper<qc4::FMCoreOperator> {
public:
    explicit FMCoreOperator(Quorvelander::SynthState* state);

    void FillIO() override;
};

}  // namespace QuorvelanderModules
