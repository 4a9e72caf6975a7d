// Two-channel wavefolder with three folding topologies.
#pragma once

#include "core/module.h"
#include "quillcore4/shapers/qc4_wavefolder.h"

namespace QuorvelanderModules {

class Wavefolder : public Quorvelander::ModuleWrapper<qc4::Wavefolder<2>> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
