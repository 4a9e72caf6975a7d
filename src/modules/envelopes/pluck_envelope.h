// The pluck envelope module.
#pragma once

#include "core/module.h"
#include "quillcore4/envelopes/qc4_pluck_envelope.h"

namespace QuorvelanderModules {

class PluckEnvelope : public Quorvelander::ModuleWrapper<qc4::PluckEnvelope> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
    // Type version 1 had exponential "inDynamicsAmount" knobs at twice the scale.
    UserValues ConvertUserValues(const UserValues& old) override;
};

}  // namespace QuorvelanderModules
