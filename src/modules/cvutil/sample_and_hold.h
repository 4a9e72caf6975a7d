// The "Sample & Hold" module: sample-and-hold and track-and-hold outputs from one gate.
#pragma once

#include "core/module.h"
#include "quillcore4/cvutil/qc4_sample_and_hold.h"

namespace QuorvelanderModules {

class SampleAndHold : public Quorvelander::ModuleWrapper<qc4::SampleAndTrackAndHold> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
    /// Version 1 had a manual hold input of another name.
    UserValues ConvertUserValues(const UserValues& old) override;
};

}  // namespace QuorvelanderModules
