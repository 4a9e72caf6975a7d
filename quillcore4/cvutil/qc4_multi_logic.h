// AND, OR and XOR of two logic levels (high at 2 and above), sample by sample, with switches that
// invert either input and the outputs. An output that nobody reads as audio is computed for its
// first sample only.
// Audio thread; nothing allocates.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class MultiLogic : public ModuleBase {
public:
    enum Led : size_t { kLedA, kLedNotA, kLedB, kLedNotB, kLedAnd, kLedOr, kLedXor, kLedNotOut, kLedCount };

    explicit MultiLogic(float sampleRate) : ModuleBase(sampleRate) {
        outAnd.flag = outOr.flag = outXor.flag = true;
        // The input LEDs fall twice as fast as the others.
        leds[kLedA].decay = leds[kLedB].decay = 0.992016f;
    }
    void OnSampleRateChanged() override {}
    void ClearState() override {}

    /// One engine block of n samples.
    void Process(size_t n);

    HybridInputBuffer inA;
    HybridInputBuffer inB;
    InputVar notA{this, 0.0f};
    InputVar notB{this, 0.0f};
    InputVar notOut{this, 0.0f};
    OutputBuffer outAnd;
    OutputBuffer outOr;
    OutputBuffer outXor;
    OutputLed leds[kLedCount];
};

}  // namespace qc4
