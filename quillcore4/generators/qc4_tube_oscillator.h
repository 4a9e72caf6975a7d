// Waveguide voice: the generic exciter strikes a one-channel tube resonator tuned to the note
// (open: a full-period loop; closed: half a period with inverted feedback, odd harmonics only),
// whose loop falls by 60 dB in the decay time; a gate may shorten the decay on release. An output
// gain of 4 and a one-channel level limiter at -3 dB follow.
//
// Audio thread only; Process never allocates. The resonator's line is sized on construction and
// on a sample-rate change (message thread).
#pragma once

#include <cstddef>

#include "quillcore4/effects/qc4_output_level_limiter.h"
#include "quillcore4/filters/qc4_tube_filter.h"
#include "quillcore4/generators/qc4_generic_exciter.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class TubeOscillator : public ModuleBase {
public:
    /// The tube resonator without an output stage of its own.
    using Resonator = TubeFilter<1, &PassthroughClipper>;
    /// Bytes its resonator's line takes at a rate (see qc4_heap_bytes.h).
    static size_t HeapBytesAt(float sampleRate) { return Resonator::HeapBytesAt(sampleRate); }

    /// Lowest frequency the note reaches: modulation and the hertz offset cannot take it to or
    /// below 0, where its logarithm would lodge a NaN or an infinity in the loop.
    static constexpr float kLowestHertz = 1e-6f;

    /// Builds the chain: exciter into resonator into limiter.
    explicit TubeOscillator(float sampleRate);
    /// Lets go of the blocks the chain's inputs read, before the members that own them go.
    ~TubeOscillator() override;
    void OnSampleRateChanged() override {}

    /// One engine block of n samples (at most kMaxBlockSize).
    void Process(size_t n);

    /// Note frequency in hertz for the pitch inputs, at least kLowestHertz.
    static float NoteHertz(float frequency, float modularPitch, float fine, float hertz);

    SubModule<Resonator> resonator;             ///< the tube, with its delay line
    SubModule<GenericExciter> exciter;          ///< the strike or breath
    SubModule<OutputLevelLimiter<1>> limiter;   ///< the output, limited at -3 dB
    InputVar inFrequency{this, 0.0f};           ///< pitch volts
    InputVar inFrequencyFine{this, 0.0f};       ///< 5 V per semitone
    InputVar inFrequencyHertz{this, 0.0f};      ///< hertz added to the note
    InputVar inModularPitch{this, 0.0f};        ///< pitch volts added to the note and the exciter
    InputVar inDecay{this, 2.321928f};          ///< log2 of the 60 dB decay at 0 V, seconds
    InputVar inGateToDecay{this, 10.0f};        ///< gate; while low the decay shortens
    InputVar inGateToDecayAmount{this, -7.0f};  ///< decay change while the gate is low
    OutputLed outGateLed;                       ///< lit while the gate is high
};

}  // namespace qc4
