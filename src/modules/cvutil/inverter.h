// Module class of "MultiInverter": gate, envelope, LFO and audio inverted each by its own rule.
#pragma once

#include "core/module.h"
#include "quillcore4/cvutil/qc4_multi_inverter.h"

namespace QuorvelanderModules {

class MultiInverter : public Quorvelander::ModuleWrapper<qc4::MultiInverter> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// Inputs, input LEDs, audio, outputs, output LEDs; the level LEDs show without hold.
    void FillIO() override;
};

}  // namespace QuorvelanderModules
