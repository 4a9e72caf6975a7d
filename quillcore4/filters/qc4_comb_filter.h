// Comb tuned in pitch: per channel the input plus a copy one period later scaled by a signed
// amount, either feed-forward or with the same amount as loop feedback, then an output trim and a
// soft clip towards +-20. The delay is the embedded one-second delay line as a resonator.
//
// Audio thread only; Process never allocates. The delay line is sized on construction and on a
// sample-rate change (message thread).
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_lagrange.h"
#include "quillcore4/delays/qc4_audio_delay.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace combfilter {

/// Topologies, from the rounded topology value.
enum Topology : int { kFeedForward = 0, kFeedback = 1 };

/// Topology of a topology value: clamped to +-2^24, rounded half away from zero; only exactly 1
/// is the feedback comb.
Topology TopologyOf(float value);

/// The output curve: unchanged within +-10, then 20 - 100 / y (and -20 - 100 / y below), slope 1
/// at the knees, never reaching +-20.
float SoftClip(float y);

}  // namespace combfilter

template <size_t C>
class CombFilter : public ModuleBase {
public:
    /// The comb's delay line: one second per channel, fourth-order reads.
    using Delay = AudioDelay<1, C, Lagrange4Interpolator>;
    /// Bytes its line takes at a rate (see qc4_heap_bytes.h).
    static size_t HeapBytesAt(float sampleRate) { return Delay::HeapBytesAt(sampleRate); }

    /// Builds the delay line, reads it from this filter's own inputs and makes it a resonator.
    explicit CombFilter(float sampleRate);
    void OnSampleRateChanged() override {}

    /// One engine block of n samples (at most kMaxBlockSize).
    void Process(size_t n);

    SubModule<Delay> delay;               ///< one period of delay, with the loop in topology 1
    InputBuffer in[C];                    ///< signal per channel, read by the delay line directly
    OutputBuffer out[C];                  ///< soft-clipped output per channel
    InputVar frequency{this, 0.0f};       ///< pitch volts of the comb
    InputVar frequencyFine{this, 0.0f};   ///< 5 V per semitone
    InputVar topology{this, 0.0f};        ///< Topology (rounded)
    InputVar amount{this, 2.5f};          ///< signed amount times 5
    InputVar outputTrim{this, 0.0f};      ///< log2 of the output gain
};

extern template class CombFilter<2>;

}  // namespace qc4
