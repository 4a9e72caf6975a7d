// Module classes of the eight-step sequencers: "GateSequencer8" and "GateCVSequencer8". Nothing
// beyond the input values is saved: swap flags and recordings last until the next reset.
#pragma once

#include "core/module.h"
#include "quillcore4/cvutil/qc4_gate_sequencer.h"

namespace QuorvelanderModules {

class GateSequencer8 : public Quorvelander::ModuleWrapper<qc4::GateSequencer8> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// Clock, reset and swap inputs, the length knob, gates, then the eight step families.
    void FillIO() override;
};

class GateCVSequencer8 : public Quorvelander::ModuleWrapper<qc4::GateCVSequencer8> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// Clock, reset and record inputs, the range knobs, pitch, quantize, outputs, then the steps.
    void FillIO() override;
};

}  // namespace QuorvelanderModules
