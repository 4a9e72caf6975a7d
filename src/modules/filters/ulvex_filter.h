// The two-channel modal filter module ("UlvexFilter2ChV2" and the obsolete "UlvexFilter2Ch",
// which differ only in their panels).
#pragma once

#include "core/module.h"
#include "quillcore4/filters/qc4_ulvex_filter.h"

namespace QuorvelanderModules {

class UlvexFilter : public Quorvelander::ModuleWrapper<qc4::StereoUlvexFilter> {
public:
    /// A new filter starts on the string body one octave above middle C.
    explicit UlvexFilter(Quorvelander::SynthState* state);

    void FillIO() override;
};

}  // namespace QuorvelanderModules
