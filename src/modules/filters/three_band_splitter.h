// Two-channel three-band splitter: low, mid and high outputs that add up to the input.
#pragma once

#include "core/module.h"
#include "quillcore4/filters/qc4_three_band_splitter.h"

namespace QuorvelanderModules {

class ThreeBandSplitter : public Quorvelander::ModuleWrapper<qc4::ThreeBandSplitter<2>> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// Binds the crossover knobs, the inputs and the three output pairs to their names.
    void FillIO() override;
};

}  // namespace QuorvelanderModules
