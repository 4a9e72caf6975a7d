// Time-domain, pitch-synchronous transposer: each channel is written into a short ring and read
// back through two taps one input period apart whose offset drifts at (1 - ratio) samples per
// sample and wraps by one period; the output crossfades between the taps so the wrap is not
// heard. The period comes from a knob (manual) or from the embedded pitch detector.
// Audio thread only; nothing here allocates after construction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/cvutil/qc4_pitch_detector.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

template <size_t Channels>
class PitchShifter : public ModuleBase {
public:
    /// Ring length per channel; every index wraps with kRingSize - 1.
    static constexpr uint64_t kRingSize = 8192;
    /// Longest period in samples: the far tap (delay up to 2 P + 2.5) stays inside the ring.
    static constexpr float kLongestPeriod = 4094.0f;
    /// Shortest period in samples.
    static constexpr float kShortestPeriod = 1.0f;

    explicit PitchShifter(float sampleRate);
    void OnSampleRateChanged() override {}
    /// One engine block of n frames (at most 256).
    void Process(size_t n);

    /// Audio inputs, one per channel.
    InputBuffer inAudio[Channels];
    /// Audio outputs, one per channel.
    OutputBuffer outAudio[Channels];
    /// 0 automatic (detected pitch), anything else manual.
    InputVar inInputFrequencyMode{this, 0.0f};
    /// Pitch of the input in manual mode, volts.
    InputVar inInputFrequency{this, 0.0f};
    /// Shift in octaves.
    InputVar inShiftAmount{this, 0.0f};
    /// Fine shift, 1/60 octave per volt.
    InputVar inShiftAmountFine{this, 0.0f};
    /// Detector gate in automatic mode, fading in manual mode.
    OutputLed outAutoDetectLed;

    /// The embedded tracker (automatic mode).
    SubModule<PitchDetector> detector{this};

    /// Crossfade offset of channel c, samples (within [0, P] after every sample).
    float Offset(size_t c) const { return offset_[c]; }
    /// Period P of the last block, samples.
    float Period() const { return period_; }

private:
    float ring_[Channels][kRingSize];
    float offset_[Channels];
    uint64_t write_[Channels];
    float period_ = 0.0f;
};

extern template class PitchShifter<2>;

}  // namespace qc4
