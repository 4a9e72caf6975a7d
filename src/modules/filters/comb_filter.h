// Two-channel comb filter tuned in pitch, feed-forward or feedback.
#pragma once

#include "core/module.h"
#include "quillcore4/filters/qc4_comb_filter.h"

namespace QuorvelanderModules {

class CombFilter : public Quorvelander::ModuleWrapper<qc4::CombFilter<2>> {
public:
    /// Builds the voice with the knobs a new module shows: a feedback comb at 523.25 Hz.
    explicit CombFilter(Quorvelander::SynthState* state);
    /// Binds the inputs, outputs and knobs to their names.
    void FillIO() override;
    /// Version 1 stored the amount at twice its present scale: its values are halved.
    UserValues ConvertUserValues(const UserValues& old) override;
};

}  // namespace QuorvelanderModules
