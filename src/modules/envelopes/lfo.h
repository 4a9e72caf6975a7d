// The LFO module.
#pragma once

#include "core/module.h"
#include "quillcore4/modules/qc4_lfo.h"

namespace QuorvelanderModules {

class LFO : public Quorvelander::ModuleWrapper<qc4::LFO> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
