// Two-channel equaliser band: low shelf, high shelf or peaking.
#pragma once

#include "core/module.h"
#include "quillcore4/filters/qc4_eq_filter.h"

namespace QuorvelanderModules {

class EqFilter : public Quorvelander::ModuleWrapper<qc4::EqFilter<2>> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// Binds the knobs, LEDs, FM and signal inputs and outputs to their names.
    void FillIO() override;
};

}  // namespace QuorvelanderModules
