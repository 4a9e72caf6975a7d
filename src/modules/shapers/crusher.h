// Two-channel sample-rate and bit-depth reducer (current type and its obsolete twin).
#pragma once

#include "core/module.h"
#include "quillcore4/shapers/qc4_crusher.h"

namespace QuorvelanderModules {

class Crusher : public Quorvelander::ModuleWrapper<qc4::Crusher<2>> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
