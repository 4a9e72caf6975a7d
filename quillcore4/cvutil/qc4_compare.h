// Up to four signals compared per sample: three neighbour comparisons (1 > 2, 2 > 3, 3 > 4) as
// gates, and the minimum, the two middles, the maximum and the spread of the wired inputs. Three
// LEDs show how often each comparison held. When no input varies within the block, or nobody reads
// an output as audio, one sample is computed instead of a block.
// Audio thread; nothing allocates.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class Compare : public ModuleBase {
public:
    enum Output : size_t { kCompare1, kCompare2, kCompare3, kMax, kHighMid, kLowMid, kMin, kDelta, kOutputCount };

    explicit Compare(float sampleRate) : ModuleBase(sampleRate) {
        for (OutputBuffer& o : outputs) o.flag = true;
    }
    void OnSampleRateChanged() override {}
    void ClearState() override { previous = 0.0f; }

    /// One engine block of n samples.
    void Process(size_t n);

    /// Sorts up to four values ascending. A value that is not finite sorts as 0, so the order
    /// stays well defined (a NaN compares false both ways) and the outputs stay numbers.
    static void SortFinite(float* s, size_t k);

    HybridInputBuffer signals[4];
    OutputBuffer outputs[kOutputCount];
    OutputLed leds[3];
    float previous = 0.0f;   ///< the previous sample of a single wired input, for its delta

private:
    // Where the block's samples come from: each input's samples and step, the wired inputs in order.
    struct Reads {
        const float* x[4];
        size_t stride[4];
        size_t listed[4];
        size_t count = 0;
    };
    template <size_t K>
    void RunSamples(const Reads& r, float* const* y, size_t len, bool fullBlock, size_t* trueCount);
};

}  // namespace qc4
