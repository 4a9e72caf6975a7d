// Two-channel state-variable filter with low-pass, high-pass, band-pass and LP-notch-HP mix.
#pragma once

#include "core/module.h"
#include "quillcore4/filters/qc4_state_variable_filter.h"

namespace QuorvelanderModules {

class StateVariableFilter : public Quorvelander::ModuleWrapper<qc4::MultiChannelStateVariableFilter<2>> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
    UserValues ConvertUserValues(const UserValues& old) override;
};

}  // namespace QuorvelanderModules
