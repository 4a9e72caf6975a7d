// C x A / B with the quotient limited to -1..1, and flags for a limited quotient and for B = 0.
// Control rate: one value per engine block. Audio thread; nothing allocates.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class ADivBByC : public ModuleBase {
public:
    explicit ADivBByC(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    void ClearState() override {}

    /// One engine block; the frame count is not used.
    void Process(size_t) {
        const float a = inA.Read(), b = inB.Read();
        // C scales a quotient within -1..1; beyond its knob's 10 V either way it scales no more.
        const float c = std::clamp(inC.Read(), -kScaleTop, kScaleTop);
        divZero.Set(b == 0.0f ? 10.0f : 0.0f);
        const bool bLower = std::fabs(b) < std::fabs(a);
        bLowerThanA.Set(bLower ? 10.0f : 0.0f);
        float r;
        if (!bLower)
            r = a == 0.0f ? 0.0f : (c * a) / b;
        else if (b == 0.0f)
            r = 0.0f;
        else
            r = (a < 0.0f) == (b < 0.0f) ? c : -c;
        // NaN inputs fail both magnitude tests and would divide: keep the output a number.
        result.Set(r == r ? r : 0.0f);
    }

    static constexpr float kScaleTop = 10.0f;   ///< the largest magnitude of C

    InputVar inA{this, 0.0f};
    InputVar inB{this, 0.0f};
    InputVar inC{this, 5.0f};
    OutputVar result;
    OutputVar bLowerThanA;
    OutputVar divZero;
};

}  // namespace qc4
