// The three-operator FM voice module.
#pragma once

#include "core/module.h"
#include "quillcore4/generators/qc4_three_op_fm.h"

namespace QuorvelanderModules {

class ThreeOpFM : public Quorvelander::ModuleWrapper<qc4::ThreeOpFM> {
public:
    explicit ThreeOpFM(Quorvelander::SynthState* state);

    void FillIO() override;
};

}  // namespace QuorvelanderModules
