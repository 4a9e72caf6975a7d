// Two-channel full-wave and half-wave rectifier with positive and negative outputs.
#pragma once

#include "core/module.h"
#include "quillcore4/shapers/qc4_rectifier.h"

namespace QuorvelanderModules {

class Rectifier : public Quorvelander::ModuleWrapper<qc4::Rectifier<2>> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
