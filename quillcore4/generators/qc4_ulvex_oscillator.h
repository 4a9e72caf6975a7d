// The modal voice: a generic exciter strikes a bank of up to 71 band-pass modes tuned to one of
// six bodies (or a morph of two), and a one-channel output limiter keeps the result in level.
// Tuned like an oscillator; a gate can shorten the decay on release. Audio thread only.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/effects/qc4_output_level_limiter.h"
#include "quillcore4/filters/qc4_modal_bodies.h"
#include "quillcore4/filters/qc4_precalc_multi_mode.h"
#include "quillcore4/generators/qc4_generic_exciter.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

/// Mode record and tables of the oscillator's bank.
struct UlvexOscillatorFilterData : modal::TableAccess<modal::kBankModes, &modal::OscillatorTables> {
    /// One mode: coefficients and states.
    using Mode = modal::ModeState;
};

/// The voice's resonator: 71 modes, no limiter inside the loops; the morph out of the string
/// lingers near it.
class UlvexOscillatorFilter : public PrecalcMultiMode<UlvexOscillatorFilterData, 71, false> {
public:
    using PrecalcMultiMode::PrecalcMultiMode;
    /// Weight of the upper table: fraction squared out of the string, else the fraction.
    static float InterpolationWeight(int lower, int upper, float fraction);
    float ObjectWeight(int lower, int upper, float fraction) override {
        return InterpolationWeight(lower, upper, fraction);
    }
};

class UlvexOscillator : public ModuleBase {
public:
    /// The lowest frequency the tuning may reach: keeps log2 and the limiter's release finite.
    static constexpr float kMinimumHz = 1e-6f;

    explicit UlvexOscillator(float sampleRate);
    void OnSampleRateChanged() override {}
    void ClearState() override {}

    /// Excites, resonates and limits n samples (1 to 256) into limiter.outputs[0].
    void Process(size_t n);

    /// The tuned frequency in Hz, never below kMinimumHz (the last block's).
    float Frequency() const { return frequency_; }

    SubModule<UlvexOscillatorFilter> resonator{this};   ///< the mode bank
    SubModule<GenericExciter> exciter{this};            ///< strikes the bank
    SubModule<OutputLevelLimiter<1>> limiter{this};     ///< keeps the output in level
    InputVar inFrequency{this, 0.0f};          ///< V above middle C
    InputVar inFrequencyFine{this, 0.0f};      ///< 5 = one semitone
    InputVar inFrequencyHertz{this, 0.0f};     ///< Hz added
    InputVar inModularPitch{this, 0.0f};       ///< V, to the exciter and the bank
    InputVar inDecay{this, 5.0f};              ///< log2 of the base quality
    InputVar inGateToDecay{this, 10.0f};       ///< gate: low shortens the decay
    InputVar inGateToDecayAmount{this, -7.0f}; ///< decay change while the gate is low
    OutputLed outGateLed;                      ///< gate activity

private:
    float frequency_ = kMiddleC;
};

}  // namespace qc4
