// Sum and difference of a stereo pair, each times 1/sqrt(2): left/right to mid/side, and since the
// transform is its own inverse, mid/side back to left/right.
// Audio thread; nothing allocates, no state.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class MidSide : public ModuleBase {
public:
    explicit MidSide(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    void ClearState() override {}

    /// One engine block of n samples.
    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        const float* a = input1.GetSamples();
        const float* b = input2.GetSamples();
        const size_t sa = hybrid::Stride(input1), sb = hybrid::Stride(input2);
        float* y1 = output1.BeginWrite(n);
        float* y2 = output2.BeginWrite(n);
        constexpr float kHalfRoot2 = 0.70710677f;
        for (size_t i = 0; i < n; ++i) {
            const float x1 = a[i * sa], x2 = b[i * sb];
            y1[i] = (x1 + x2) * kHalfRoot2;
            y2[i] = (x1 - x2) * kHalfRoot2;
        }
    }

    InputBuffer input1;
    InputBuffer input2;
    OutputBuffer output1;
    OutputBuffer output2;
};

}  // namespace qc4
