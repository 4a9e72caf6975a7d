// Monophonic pitch tracker: two fixed one-pole sections band-limit the input, a zero-crossing
// period tracker accepts a pitch once four consecutive period estimates agree within a
// semitone, and the accepted pitch becomes a smoothed pitch CV, a new-note trigger, a gate with
// a hold time and an LED. Embedded by the pitch shifter and used whole by the Pitch Detector
// module. Audio thread only; nothing here allocates after construction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

/// Zero-crossing period tracker over an already filtered signal.
class PitchDetectorCore : public ModuleBase {
public:
    /// Builds the tracker with every parameter 0; the owner sets them.
    explicit PitchDetectorCore(float sampleRate);
    void OnSampleRateChanged() override {}
    /// Runs n samples of the input (n at most 256).
    void Process(size_t n);

    /// A rising crossing re-arms only after the signal fell to this ratio of its held minimum.
    float thresholdRatio = 0.0f;
    /// Hz at which the held negative peak relaxes towards 0.
    float decayRate = 0.0f;
    /// Lowest accepted pitch, volts.
    float lowestPitch = 0.0f;
    /// Highest accepted pitch, volts.
    float highestPitch = 0.0f;
    /// Largest spread of the four estimates that still counts as agreement, volts.
    float largestSpread = 0.0f;

    /// The filtered signal.
    InputBuffer in;
    /// Mean of the last four estimates while they agree, volts (0 V = middle C).
    OutputVar pitch;
    /// 10 while a crossing was seen within the last half second and the estimates agreed, else 0.
    OutputVar valid;

private:
    float previous_ = 0.0f;
    float decay_ = 0.0f;
    float minimumHold_ = 0.0f;
    bool armed_ = false;
    float counter_ = 0.0f;        // samples since the last crossing
    float validityHold_ = 0.0f;   // samples
    float ring_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t ringIndex_ = 0;
    bool validFlag_ = false;
};

/// The whole tracker with its pre-filters and output stage.
class PitchDetector : public ModuleBase {
public:
    /// Builds the tracker with its standard constants (threshold 0.9, 3 Hz minimum decay, -3.8 V
    /// to 4.05 V, a semitone of spread, 5 ms smoother).
    explicit PitchDetector(float sampleRate);
    void OnSampleRateChanged() override {}
    /// One engine block of n samples (at most 256) from the audio input.
    void Process(size_t n);

    /// Pre-filter low-pass cutoff, pitch volts.
    InputVar inLowPassCutoff{this, 0.0f};
    /// Gate hold time, log2 of milliseconds.
    InputVar inHoldTime{this, 3.321928f};
    /// Signal to track.
    InputBuffer inAudio;
    /// Smoothed pitch, volts.
    OutputVar outPitch;
    /// 10 in the block in which a new note was accepted, else 0.
    OutputVar outTrigger;
    /// 10 while a pitch is valid or its hold runs, else 0.
    OutputVar outGate;
    /// Flashes with the trigger.
    OutputLed outLed;

    /// The period tracker; reads filtered.
    SubModule<PitchDetectorCore> core{this};
    /// Pre-filtered input of the current block.
    OutputBuffer filtered;

    /// Last accepted pitch, volts.
    float LastAcceptedPitch() const { return lastAccepted_; }
    /// Smoother coefficient k in use (the output keeps k of itself per sample).
    float SmootherK() const { return smootherK_; }

private:
    struct OnePole {
        float state = 0.0f;
        float g = 0.0f;
        float rate = 0.0f;
        float cutoff = 0.0f;
        void Set(float fs, float fc);
    };

    float lastAccepted_ = 0.0f;
    OnePole highPass_;
    OnePole lowPass_;
    static constexpr float kSmootherLn1000 = 6.907755f;
    float smootherRate_ = 0.0f;
    float smootherTime_ = 0.005f;
    float smoothed_ = 0.0f;
    float smootherOneMinusK_ = 0.0f;
    float smootherK_ = 0.0f;
    uint64_t holdLeft_ = 0;

    void ComputeSmoother(float fs);
};

}  // namespace qc4
