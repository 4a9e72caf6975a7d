// Pitch quantizer: rounds a 1 V/octave pitch to the nearest enabled note of twelve switches and
// adds a fine tune; one value per block when nothing reads the output as audio.
// Audio thread only; nothing here allocates.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class Quantizer : public ModuleBase {
public:
    explicit Quantizer(float sampleRate);
    void OnSampleRateChanged() override {}
    /// One engine block of n samples (at most 256).
    void Process(size_t n);
    /// The nearest enabled note to x plus offset; marks the chosen note in played (12 flags).
    /// Reads the twelve switches and drives the enabled LEDs at every call.
    float Quantize(float x, float offset, bool* played);

    /// Pitch to quantize (audio, or one CV value per block).
    HybridInputBuffer inPitch;
    /// Fine tune, +-5 V is +-1 semitone.
    InputVar inFineTune{this, 0.0f};
    /// Quantized pitch.
    OutputBuffer outPitch;
    /// Note switches: note k is semitone k - 1 of the octave (on at 2 V).
    InputVar inActive[12] = {{this, 10.0f}, {this, 10.0f}, {this, 10.0f}, {this, 10.0f},
                             {this, 10.0f}, {this, 10.0f}, {this, 10.0f}, {this, 10.0f},
                             {this, 10.0f}, {this, 10.0f}, {this, 10.0f}, {this, 10.0f}};
    /// Lit for enabled notes.
    OutputLed outActiveLed[12];
    /// Flash on the notes chosen in a block.
    OutputLed outPlayLed[12];
};

}  // namespace qc4
