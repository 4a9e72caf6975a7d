// Amplitude envelope of one or two audio signals, at audio rate and as CV.
#pragma once

#include "core/module.h"
#include "quillcore4/envelopes/qc4_envelope_follower.h"

namespace QuorvelanderModules {

class EnvelopeFollower : public Quorvelander::ModuleWrapper<qc4::EnvelopeFollower> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
