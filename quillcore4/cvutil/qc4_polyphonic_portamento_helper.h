// The pitch a glide or slew voice starts from after it wakes: written by its module's wake step
// (the pitch of the voice played before), read by the DSP's first block after the reset.
#pragma once

namespace qc4 {

/// Plain second base of the glide and slew DSP classes.
struct PolyphonicPortamentoHelper {
    /// Marks "no initial pitch": the slew starts from its input.
    static constexpr float kNoInitialPitch = -1000.0f;
    /// Volts, or kNoInitialPitch.
    float initialPitch = kNoInitialPitch;
    /// True when a wake left a pitch to start from.
    bool HasInitialPitch() const { return initialPitch != kNoInitialPitch; }
};

}  // namespace qc4
