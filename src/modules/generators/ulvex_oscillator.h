// The modal voice module ("UlvexOscillator").
#pragma once

#include "core/module.h"
#include "quillcore4/generators/qc4_ulvex_oscillator.h"

namespace QuorvelanderModules {

class UlvexOscillator : public Quorvelander::ModuleWrapper<qc4::UlvexOscillator> {
public:
    /// A new voice starts on the string body with a long decay.
    explicit UlvexOscillator(Quorvelander::SynthState* state);

    void FillIO() override;
};

}  // namespace QuorvelanderModules
