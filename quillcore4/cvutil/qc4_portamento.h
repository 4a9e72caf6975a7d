// Glide for pitch CV, one value per engine block: a blend of a constant-rate glide (1 V in the set
// time) and an exponential glide (within 1 % of the interval in the set time), with an active
// switch and a reset that jumps to the input. Audio thread only; nothing here allocates.
#pragma once

#include <cstddef>

#include "quillcore4/cvutil/qc4_polyphonic_portamento_helper.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class Portamento : public ModuleBase, public PolyphonicPortamentoHelper {
public:
    explicit Portamento(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    /// One engine block of n samples.
    void Process(size_t n);

    /// Pitch to follow, volts.
    InputVar inPitch{this, 0.0f};
    /// Glide on at 2 V or more (on while unpatched).
    InputVar inActive{this, 10.0f};
    /// A rise through 2 V jumps to the input.
    InputVar inReset{this, 0.0f};
    /// -5 exponential, +5 constant rate, between a blend.
    InputVar inConstProp{this, -5.0f};
    /// Glide time, log2 of seconds.
    InputVar inRate{this, -4.0f};
    /// Lit while active.
    OutputLed outActiveLed;
    /// Flashes on a reset.
    OutputLed outResetLed;
    /// The gliding pitch.
    OutputVar outPitch;

    /// Exponential coefficient k of the last glide block.
    float K() const { return k_; }
    /// Glide time in blocks (B) of the last glide block.
    float Blocks() const { return blocks_; }

private:
    float value_ = 0.0f;
    float k_ = 0.0f;
    float blocks_ = 0.0f;
};

}  // namespace qc4
