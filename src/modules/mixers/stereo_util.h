// Stereo utility: swap, bass mono, width, balance, trim and level ladders for one pair.
#pragma once

#include "core/module.h"
#include "quillcore4/mixers/qc4_stereo_util.h"

namespace QuorvelanderModules {

class StereoUtil : public Quorvelander::ModuleWrapper<qc4::StereoUtil> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
