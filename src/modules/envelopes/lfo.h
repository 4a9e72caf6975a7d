// The LFO module.
#pragma once

#include "core/module.h"
#include "quillcore4/envelopes/qc4_lfo.h"

namespace QuorvelanderModules {

// Exposes the LFO core as a module; processing is inherited from the wrapper and only the port
// bindings are added.
class LFO : public Quorvelander::ModuleWrapper<qc4::LFO> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
