// Fourth-order Linkwitz-Riley crossover from trapezoidal state-variable sections (two integrator
// loops with Butterworth damping): its low and high outputs add up to an all-pass of the input.
#pragma once

#include <cmath>
#include <cstddef>

namespace qc4 {

/// One second-order Butterworth section (low-pass and high-pass outputs) per channel.
template <size_t C>
struct AnalogComputerSection {
    /// Low-pass and high-pass outputs of one sample.
    struct Out {
        float lp;  ///< second-order low-pass
        float hp;  ///< second-order high-pass
    };

    float g = 0.0f;          ///< 2 tan(pi f / fs)
    float h = 0.0f;          ///< g / 2
    float inverse = 1.0f;    ///< 1 / (1 + sqrt(2) h + h^2): the band-pass's denominator, per coefficient
    float sL[C] = {};        ///< low-pass integrator state per channel
    float sB[C] = {};        ///< band-pass integrator state per channel

    /// Takes a new coefficient 2 tan(pi f / fs).
    void SetCoefficient(float coefficient) {
        g = coefficient;
        h = 0.5f * coefficient;
        inverse = 1.0f / ((0.25f * coefficient + 0.70710677f) * coefficient + 1.0f);
    }
    /// Runs sample s of channel c through the section.
    Out Step(size_t c, float s) {
        const float x = s + 1e-22f;
        // A product with the block's reciprocal instead of a division per sample (within an ulp).
        const float bp = (h * (x - sL[c]) + sB[c]) * inverse;
        const float lp = sL[c] + h * bp;
        const float hp = x - 1.4142135f * bp - lp;
        sL[c] = sL[c] + g * bp;
        sB[c] = sB[c] + g * hp;
        return {lp, hp};
    }
    /// Zeroes both integrators of every channel.
    void Clear() {
        for (size_t c = 0; c < C; ++c) sL[c] = sB[c] = 0.0f;
    }
};

/// Three sections: one splits the input, two more steepen each half to fourth order.
template <size_t C>
struct AnalogComputerLinkwitzRiley4 {
    /// The two bands of one sample.
    struct Out {
        float low;   ///< fourth-order low-pass
        float high;  ///< fourth-order high-pass
    };

    AnalogComputerSection<C> split, low, high;

    /// Sets the crossover coefficient 2 tan(pi f / fs) of all three sections.
    void SetCoefficient(float g) {
        split.SetCoefficient(g);
        low.SetCoefficient(g);
        high.SetCoefficient(g);
    }
    /// Zeroes every section state.
    void Clear() {
        split.Clear();
        low.Clear();
        high.Clear();
    }
    /// Splits sample x of channel c.
    Out Step(size_t c, float x) {
        const auto a = split.Step(c, x);
        return {low.Step(c, a.lp).lp, high.Step(c, a.hp).hp};
    }
};

}  // namespace qc4
