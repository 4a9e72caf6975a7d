// The Pulse modules: "PulseV2" (velocity scales the height) and the older "Pulse" (dynamics),
// one implementation with an x10 switch that only the panel reads.
#pragma once

#include "core/module.h"
#include "quillcore4/generators/qc4_pulse.h"

namespace QuorvelanderModules {

class PulseBase : public Quorvelander::ModuleWrapper<qc4::Pulse> {
public:
    /// Which input scales the pulse height by touch.
    enum class TouchInput : int { kVelocity = 0, kDynamics = 1 };

    PulseBase(Quorvelander::SynthState* state, TouchInput touch) : ModuleWrapper(state), touch_(touch) {}

    void FillIO() override;
    /// Version 1 stored the length as log2 of microseconds (hundreds of them with x10 on).
    UserValues ConvertUserValues(const UserValues& old) override;

    /// The panel's x10 switch (0 or 10); the DSP never reads it.
    qc4::InputVar inX10{&dsp_, 0.0f};

private:
    TouchInput touch_;
};

class Pulse : public PulseBase {
public:
    explicit Pulse(Quorvelander::SynthState* state) : PulseBase(state, TouchInput::kVelocity) {}
};

class PulsePreZO5 : public PulseBase {
public:
    explicit PulsePreZO5(Quorvelander::SynthState* state) : PulseBase(state, TouchInput::kDynamics) {}
};

}  // namespace QuorvelanderModules
