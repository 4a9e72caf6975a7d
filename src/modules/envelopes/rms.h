// RMS level meter with a CV output and ten LEDs 6 dB apart.
#pragma once

#include "core/module.h"
#include "quillcore4/envelopes/qc4_rms.h"

namespace QuorvelanderModules {

class FullFeaturedRMS : public Quorvelander::ModuleWrapper<qc4::FullFeaturedRMS<10>> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
