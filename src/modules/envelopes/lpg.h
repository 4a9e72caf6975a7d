// Two-channel vactrol low-pass gate.
#pragma once

#include "core/module.h"
#include "quillcore4/envelopes/qc4_lpg.h"

namespace QuorvelanderModules {

// Unlike a plain wrapper it overrides Process as well, to adjust the voice's sleep limits before
// running the core.
class LPG : public Quorvelander::ModuleWrapper<qc4::LPG> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
    void Process(size_t blockSize) override;
};

}  // namespace QuorvelanderModules
