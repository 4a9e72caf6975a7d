// Two-channel wavewrapper with a half-window and a full-window wrap.
#pragma once

#include "core/module.h"
#include "quillcore4/shapers/qc4_wavewrapper.h"

namespace QuorvelanderModules {

class Wavewrapper : public Quorvelander::ModuleWrapper<qc4::Wavewrapper<2>> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
