// The waveguide voice module ("TubeOscillator").
#pragma once

#include "core/module.h"
#include "quillcore4/generators/qc4_tube_oscillator.h"

namespace QuorvelanderModules {

class TubeOscillator : public Quorvelander::ModuleWrapper<qc4::TubeOscillator> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// Binds the exciter's, the tube's and the output's ports to their names.
    void FillIO() override;
};

}  // namespace QuorvelanderModules
