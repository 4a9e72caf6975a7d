// The Rez oscillator module: phase-distortion and synced, windowed "rez" waves.
#pragma once

#include "core/module.h"
#include "quillcore4/generators/qc4_rez_oscillator.h"

namespace QuorvelanderModules {

class RezOscillator : public Quorvelander::ModuleWrapper<qc4::RezOscillator> {
public:
    using ModuleWrapper::ModuleWrapper;

    void FillIO() override;
};

}  // namespace QuorvelanderModules
