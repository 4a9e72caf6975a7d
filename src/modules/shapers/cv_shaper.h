// One-channel shaper for audio or CV with six curves in a bipolar or unipolar window.
#pragma once

#include "core/module.h"
#include "quillcore4/shapers/qc4_cv_shaper.h"

namespace QuorvelanderModules {

class CVShaper : public Quorvelander::ModuleWrapper<qc4::CVShaper> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
