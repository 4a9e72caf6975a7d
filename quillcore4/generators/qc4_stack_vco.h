// A detuned stack of up to seven oscillators summed into sawtooth, square and triangle outputs.
// The stack amount fades the oscillators in one after another; the detune spreads them upwards,
// partly in pitch and partly by hertz. Band limiting by differentiated polynomial waveforms:
// each oscillator evaluates a polynomial of its phase whose repeated differences, scaled by
// rate / frequency, give the waveform; a frequency change rebuilds the difference history.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class StackVCO : public ModuleBase {
public:
    static constexpr size_t kOscillators = 7;

    /// The waveforms' polynomials of a bipolar phase.
    static double SawPolynomial(double x) { return x * x * (x * x - 2.0); }
    static double SquarePolynomial(double x) {
        const double t = 0.5 - (x < 0.0 ? -x : x);
        return (t * t - 0.75) * t;
    }
    static double TrianglePolynomial(double x) { return (x < 0.0 ? -x : x) * x - x; }

    /// Fourth-order record (three differences) of a sawtooth or square.
    struct DpwOscillator {
        double x = 0.0;          ///< bipolar phase, (-1, 1]
        double increment = 0.0;  ///< 2 f / rate
        double last = 0.0;       ///< last polynomial value
        double d1 = 0.0;         ///< last first difference
        double d2 = 0.0;         ///< last second difference
        double scale = 1.0;      ///< rate / f x the waveform's constant
        uint8_t fresh = 1;       ///< the next SetFrequency starts from the start phase
        double start = -1.0;     ///< start phase
        /// Sets the increment for f at rate; poly is P_saw or P_sq and k its scale constant.
        void SetFrequency(double f, double rate, double (*poly)(double), double k);
        /// Next sample's third difference (before the waveform's sign) of polynomial P.
        template <double (*P)(double)>
        double Step() {
            const double p = P(x);
            const double e1 = (p - last) * scale;
            const double e2 = (e1 - d1) * scale;
            const double third = (e2 - d2) * scale;
            last = p;
            d1 = e1;
            d2 = e2;
            x += increment;   // below 2: one step back into range
            if (x > 1.0) x -= 2.0;
            return third;
        }
    };
    /// Second-order record (one difference) of a triangle.
    struct TriangleOscillator {
        double increment = 0.0;  ///< 2 f / rate
        double x = 0.0;          ///< bipolar phase
        double last = 0.0;       ///< last polynomial value
        double scale = 1.0;      ///< rate / f x 0.5
        uint8_t fresh = 1;       ///< the next SetFrequency starts from the start phase
        double start = -1.0;     ///< start phase
        /// Sets the increment for f at rate, rebuilding the history.
        void SetFrequency(double f, double rate);
        /// Next sample of the triangle.
        double Step() {
            const double u = TrianglePolynomial(x);
            const double y = (last - u) * scale;
            last = u;
            x += increment;
            if (x > 1.0) x -= 2.0;
            return y;
        }
    };

    /// Weight of oscillator k for a stack amount knob value (0 to 10).
    static float Weight(size_t k, float stackAmount);

    explicit StackVCO(float sampleRate);

    void OnSampleRateChanged() override {}
    /// Audio thread: n samples (n <= 256) of the three outputs.
    void Process(size_t n);
    /// Restarts the generator of the start phases (nonzero; a new object starts from its address).
    void SeedStartPhases(uint32_t seed) { random_ = seed ? seed : 1u; }

    /// Oscillators computed in the last block.
    size_t ComputedOscillators() const { return computed_; }
    /// Oscillator k's frequency in the last block, Hz.
    double OscillatorFrequency(size_t k) const { return frequencies_[k]; }
    /// Oscillator k's sawtooth record.
    const DpwOscillator& SawRecord(size_t k) const { return saw_[k]; }

    InputVar inFrequency{this, 0.0f};
    InputVar inDetune{this, 5.0f};
    InputVar inDetuneBalance{this, 5.0f};
    InputVar inStackAmount{this, 10.0f};
    InputVar inModularPitch{this, 0.0f};
    InputVar inFrequencyFine{this, 0.0f};
    InputVar inFrequencyHertz{this, 0.0f};
    OutputBuffer outSaw;
    OutputBuffer outSquare;
    OutputBuffer outTriangle;

    /// Lowest oscillator frequency: a negative one would run the phase backwards past its wrap.
    static constexpr double kLowestHertz = 1e-6;

private:
    DpwOscillator saw_[kOscillators];
    TriangleOscillator triangle_[kOscillators];
    DpwOscillator square_[kOscillators];
    uint32_t random_;
    double frequencies_[kOscillators] = {};
    size_t computed_ = 0;
};

}  // namespace qc4
