// Module class of "MultiLogic" (type version 2: its inputs A and B are audio inputs; in version 1
// they were CV inputs with knobs, whose saved values are dropped on load).
#pragma once

#include "core/module.h"
#include "quillcore4/cvutil/qc4_multi_logic.h"

namespace QuorvelanderModules {

class MultiLogic : public Quorvelander::ModuleWrapper<qc4::MultiLogic> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// A record of version 0 or 1 loses its "inA"/"inB" knob values and gains unity input gains.
    UserValues ConvertUserValues(const UserValues& old) override;
    /// Inputs, the three switches, outputs, then the eight LEDs.
    void FillIO() override;
};

}  // namespace QuorvelanderModules
