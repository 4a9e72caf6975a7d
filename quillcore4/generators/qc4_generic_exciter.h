// The excitation of the physical-model voices: per block, either one impulse on each rising edge
// of a trigger or random noise shaped by an envelope, through a resonant low-pass and a
// high-pass state-variable filter that follow the exciter's pitch, plus an external signal with
// a gain of its own. Owners embed it as a sub-module, write its modular pitch every block, run
// it before their resonator and read its output block. Audio thread only; no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/generators/qc4_random_source.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class GenericExciter : public ModuleBase {
public:
    /// What the trigger-or-envelope input did across the 2 V threshold this block.
    enum class TriggerState { kRising, kHigh, kFalling, kLow };

    /// Trapezoidal two-integrator state-variable filter: s1 holds the low-pass state, s2 the
    /// band-pass state, G is twice the prewarped gain.
    struct Filter {
        float s1 = 0.0f;   ///< low-pass integrator
        float s2 = 0.0f;   ///< band-pass integrator
        float G = 0.5f;    ///< 2 tan(pi f / rate)
        float k = 1.4142135f;   ///< damping, 1 / Q
        float rate = 44100.0f;  ///< the rate the coefficients were made for
        float cutoff = 1000.0f; ///< Hz
    };

    /// Builds the inputs with their initial values and seeds the noise from the platform.
    explicit GenericExciter(float sampleRate);

    /// Sets the noise hold step for the new rate.
    void OnSampleRateChanged() override;
    /// Nothing to clear at once: a reset clears the filters and envelope at the next block.
    void ClearState() override {}

    /// Writes n samples (1 to 256) into `output` and updates the LED; the owner has written
    /// inModularPitch for this block first.
    void Process(size_t n);

    /// Threshold state of a plain gate read: previous value against the current one at 2 V.
    static TriggerState ClassifyGate(float previous, float current);
    /// Velocity knob to amplitude factor: 1 at 0 V, 8.81 at 10 V, a tiny constant at -20 V.
    static float VelocityFactor(float velocity);
    /// Mode value to the mode number: nearest integer, halves away from zero (0 = impulses).
    static int ModeNumber(float mode);

    InputVar inMode{this, 0.0f};                 ///< 0 impulses, other integers noise
    InputVar inTrigOrEnv{this, 0.0f};            ///< trigger (2 V threshold) or envelope, V
    InputVar inVelocity{this, 0.0f};             ///< velocity CV
    InputVar inFrequency{this, 1.9344244f};      ///< filter pitch, V above middle C (1 kHz)
    InputVar inColor{this, 0.0f};                ///< +: resonant low-pass; -: high-pass rises
    InputVar inModularPitch{this, 0.0f};         ///< written by the owner every block
    InputVar inGain{this, 10.0f};                ///< excitation gain, 0 to 10
    InputVar inExternalSignalGain{this, 10.0f};  ///< external signal gain, 0 to 40
    InputVar inPitchToFrequency{this, 0.0f};     ///< 10: the filters follow the pitch fully
    InputVar inPitchToGain{this, 0.0f};          ///< gain tracking of the pitch, per 10 V
    InputBuffer inExternalSignal;                ///< audio added after the filters
    OutputBuffer output;                         ///< the excitation block
    OutputLed outTrigEnvLed;                     ///< trigger or envelope activity

    Filter lowpass;            ///< resonant low-pass after the source
    Filter highpass;           ///< fixed-damping high-pass after the low-pass
    RandomSource random;       ///< the noise, held at most 40,000 times a second
    float envelopeLevel = 0.0f;        ///< the noise envelope, in units of level
    bool roseLastBlock = false;        ///< the previous block held a rising edge
    float releaseTime = 0.02f;         ///< seconds per unit of envelope level on release

    /// Tests turn it off to compare with the filters stepped on every sample.
    bool shortcutRest = true;
    /// Samples whose filter step was known to repeat the sample before (not stepped).
    uint64_t RestSamples() const { return restSamples_; }

private:
    uint64_t restSamples_ = 0;
};

}  // namespace qc4
