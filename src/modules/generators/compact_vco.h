// The Compact VCO module: saw-to-square morph with built-in sub FM and a phase reset.
#pragma once

#include "core/module.h"
#include "quillcore4/generators/qc4_compact_vco.h"

namespace QuorvelanderModules {

class CompactVCO : public Quorvelander::ModuleWrapper<qc4::CompactOscillator> {
public:
    using ModuleWrapper::ModuleWrapper;

    void FillIO() override;
};

}  // namespace QuorvelanderModules
