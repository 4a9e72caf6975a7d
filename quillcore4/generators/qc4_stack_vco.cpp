/*
 * Renders a block in three stages: reads the pitch, detune and stack inputs once, turns them into
 * seven frequencies and seven weight ramps, then sums the oscillators sample by sample.
 * SetFrequency has to come before Step, because Step extends the difference history SetFrequency
 * leaves in each record, and that history fits one increment only. Frequencies hold for the whole
 * block, while the weights move linearly from the previous stack amount to the new one.
 */
#include "quillcore4/generators/qc4_stack_vco.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quillcore4/blocks/qc4_middle_c.h"

namespace qc4 {

namespace {

// Cubed, this is 1/192: the polynomial's third derivative 24x times the increment cubed, (2 /
// ratio)^3, is 192x / ratio^3, so three multiplications by scale leave x. The square's constant
// cubed is 1/48 and leaves -1 for positive phases, hence the minus sign in Process.
constexpr double kSawConstant = 0.173340318;
constexpr double kSquareConstant = 0.2751645;
constexpr float kOutputScale = 0.37796449661254883f;   // 1 / sqrt 7, whatever the count
constexpr int32_t kModulus = 2147483647;                // 2^31 - 1

double RaiseIntoRange(double y) {
    while (y < -1.0) y += 2.0;
    return y;
}
double LowerIntoRange(double y) {
    while (y > 1.0) y -= 2.0;
    return y;
}

// Lowest frequency the difference history is built for, as a share of the rate: the third
// difference is scaled by about (0.17 rate / f)^3, so below this the rounding of the double
// polynomial values (1e-16) grows past -60 dB of the waveform. Below 1 Hz nothing aliases, so
// holding the history there changes only how slowly a sub-audio stack runs.
constexpr double kDifferenceFloor = 2e-5;

// rate / min(0.49 rate, f) in single precision, f held at the difference floor.
float RateRatio(double f, double rate) {
    const double top = 0.49 * rate;
    const double bottom = kDifferenceFloor * rate;
    if (f < bottom) f = bottom;
    // The cap at 0.49 of the rate keeps the increment near 0.98 at most, so Step can wrap the
    // phase with a single subtraction.
    return float(rate / (f < top ? f : top));
}

// One step of the minimal-standard generator (Schrage's method).
uint32_t NextRandom(uint32_t s) {
    int32_t x = int32_t(s);
    // 2147483647 = 48271 * 44488 + 3399, so both products fit in 32 bits and one added modulus
    // repairs a negative difference.
    x = 48271 * (x % 44488) - 3399 * (x / 44488);
    if (x < 0) x += kModulus;
    return uint32_t(x);
}

}  // namespace

void StackVCO::DpwOscillator::SetFrequency(double f, double rate, double (*poly)(double), double k) {
    const float r = RateRatio(f, rate);
    const double inc = 2.0 / double(r);
    const bool changedIncrement = inc != increment;
    if (changedIncrement) {
        increment = inc;
        scale = double(r) * k;
    }
    if (!changedIncrement && !fresh) return;
    // x is the phase the next Step evaluates. From 0.5 at increment 0.1 the history is taken at
    // 0.2, 0.3 and 0.4 and x returns to 0.5, so the phase does not jump. The old differences
    // cannot be kept, since they carry the old increment and scale.
    const double from = fresh ? start : x;
    const double y0 = RaiseIntoRange(from - 3.0 * increment);
    const double y1 = LowerIntoRange(y0 + increment);
    const double y2 = LowerIntoRange(y1 + increment);
    last = poly(y2);
    d1 = (poly(y2) - poly(y1)) * scale;
    d2 = (d1 - (poly(y1) - poly(y0)) * scale) * scale;
    x = LowerIntoRange(y2 + increment);
    fresh = 0;
}

void StackVCO::TriangleOscillator::SetFrequency(double f, double rate) {
    const float r = RateRatio(f, rate);
    const double inc = 2.0 / double(r);
    const bool changedIncrement = inc != increment;
    if (changedIncrement) {
        increment = inc;
        scale = double(r) * 0.5;
    }
    if (!changedIncrement && !fresh) return;
    const double from = fresh ? start : x;
    const double l = RaiseIntoRange(from - increment);
    last = TrianglePolynomial(l);
    x = LowerIntoRange(l + increment);
    fresh = 0;
}

float StackVCO::Weight(size_t k, float stackAmount) {
    // An amount of 5 gives m = 3.5: oscillators 0 to 2 weigh 1, oscillator 3 weighs 0.25 and the
    // rest 0. At 0 even the first is silent.
    const float m = 7.0f * std::min(std::max(stackAmount * 0.1f, 0.0f), 1.0f);
    const float w = std::min(std::max(m - float(k), 0.0f), 1.0f);
    return w * w;
}

StackVCO::StackVCO(float sampleRate) : ModuleBase(sampleRate) {
    for (DpwOscillator& s : saw_) s.SetFrequency(440.0, 44100.0, SawPolynomial, kSawConstant);
    // Zero maps to itself in NextRandom, so it is replaced by 1.
    const uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(this) % uintptr_t(kModulus));
    random_ = address ? address : 1u;
}

void StackVCO::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    if (changed_) {
        changed_ = false;
        for (size_t k = 0; k < kOscillators; ++k) {
            random_ = NextRandom(random_);
            const float start = std::min(std::max(float(random_ - 1u) * 9.3132257e-10f - 1.0f, -1.0f), 1.0f);
            // The three waveforms of an oscillator share one start, which keeps them in phase with
            // each other.
            saw_[k].start = square_[k].start = triangle_[k].start = double(start);
            saw_[k].fresh = square_[k].fresh = triangle_[k].fresh = 1;
        }
    }
    float* ySaw = outSaw.BeginWrite(n);
    float* ySquare = outSquare.BeginWrite(n);
    float* yTriangle = outTriangle.BeginWrite(n);

    const float F = inFrequency.Read();
    const float M = inModularPitch.Read();
    const float N = inFrequencyFine.Read();
    const float H = inFrequencyHertz.Read();
    const float T = inDetune.Read();
    const float B = inDetuneBalance.Read();
    // Checked before Read replaces lastValue. On a restart the ramp begins at the current amount,
    // so the weights stay flat.
    const bool restart = inStackAmount.changedMark != 0.0f || inStackAmount.lastValue <= -90000.0f;
    const float S0 = restart ? inStackAmount.Peek() : inStackAmount.lastValue;
    const float S = inStackAmount.Read();

    const float d = std::max(T * 0.1f, 0.001f);
    const float b = std::min(std::max(B * 0.1f, 0.0f), 1.0f);
    // With both knobs at 5, oscillator 6 is raised by 1/24 octave plus 2 Hz, and oscillator 3 (g =
    // 0.25) by a quarter of each.
    const float E = d * (1.0f - b) / 6.0f;
    const float R = 8.0f * d * b;
    const double rate = double(sampleRate_);
    for (size_t k = 0; k < kOscillators; ++k) {
        const float g = float(k * k) / 36.0f;
        double f = double(kMiddleC * std::exp2(F + M + N / 60.0f + E * g)) + double(H) + double(R * g);
        if (!(f >= kLowestHertz)) f = kLowestHertz;   // also NaN
        frequencies_[k] = f;
        saw_[k].SetFrequency(f, rate, SawPolynomial, kSawConstant);
        triangle_[k].SetFrequency(f, rate);
        square_[k].SetFrequency(f, rate, SquarePolynomial, kSquareConstant);
    }

    float w[kOscillators], step[kOscillators];
    size_t count = 1;
    for (size_t k = 0; k < kOscillators; ++k) {
        const float start = Weight(k, S0), end = Weight(k, S);
        w[k] = start;
        step[k] = n ? (end - start) / float(n) : 0.0f;
        // Weights never rise with k, so the oscillators in use are contiguous; testing both ends
        // keeps one that is fading out.
        if (k > 0 && count == k && (start > 0.0f || end > 0.0f)) count = k + 1;
    }
    computed_ = count;

    for (size_t j = 0; j < n; ++j) {
        float sumSaw = 0.0f, sumSquare = 0.0f, sumTriangle = 0.0f;
        for (size_t k = 0; k < count; ++k) {
            const float scale = w[k] * 5.0f;
            sumSaw += float(saw_[k].Step<SawPolynomial>()) * scale;
            sumTriangle += float(triangle_[k].Step()) * scale;
            sumSquare += float(-square_[k].Step<SquarePolynomial>()) * scale;
            w[k] += step[k];
        }
        ySaw[j] = sumSaw * kOutputScale;
        ySquare[j] = sumSquare * kOutputScale;
        yTriangle[j] = sumTriangle * kOutputScale;
    }
}

}  // namespace qc4
