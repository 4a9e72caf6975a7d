// Two-channel tube resonator with a soft output clipper.
#pragma once

#include "core/module.h"
#include "quillcore4/filters/qc4_tube_filter.h"

namespace QuorvelanderModules {

/// The tube filter's output curve: odd, close to x for small x, bending towards +-15.
inline float TubeFilterClipper(float x) {
    // Beyond a million the curve is its limit x / a to float precision, while N x and a N
    // overflow near 2e10 (a trim modulated far up) and their quotient would be a NaN.
    if (x > 1e6f) return 1.0f / 0.06666667f;
    if (x < -1e6f) return -1.0f / 0.06666667f;
    const float a = std::fabs(x * 0.06666667f);
    const float q = ((x * 0.039f) * x) * 0.06666667f;
    const float N = q * a + (1.0f + a + q);   // (1 + a)(1 + q)
    return (N * x) / (a * N + 1.0f);
}

class TubeFilter : public Quorvelander::ModuleWrapper<qc4::TubeFilter<2, &TubeFilterClipper>> {
public:
    /// Builds the voice with the knobs a new module shows: 523.25 Hz, 0.16 s decay, tone 3.
    explicit TubeFilter(Quorvelander::SynthState* state);
    /// Binds the inputs, outputs and knobs to their names.
    void FillIO() override;
};

}  // namespace QuorvelanderModules
