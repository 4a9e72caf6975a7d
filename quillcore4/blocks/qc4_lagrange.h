// Interpolating read heads for a DelayLine at a fractional, time-varying delay.
// Delay classes take one of these as a template argument: BeginBlock once per block, then
// ReadSample once per output sample. Nothing here allocates, locks or prints.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quillcore4/blocks/qc4_delay_line.h"

namespace qc4 {
namespace detail {

// Lagrange reader over the nodes 0..Taps-1; the read position always sits in the middle span.
template <size_t Taps>
class LagrangeReader {
    static_assert(Taps == 3 || Taps == 5, "second- or fourth-order readers only");

public:
    static constexpr size_t kTaps = Taps;

    LagrangeReader() = default;
    explicit LagrangeReader(const DelayLine* line) { Attach(line); }

    void Attach(const DelayLine* line) {
        line_ = line;
        TakeLineShape();
    }

    // d0/d1: delay at the start/end of the block in the caller's unit; scale: samples per unit.
    void BeginBlock(float d0, float d1, uint64_t writePosition, size_t n, float scale) {
        TakeLineShape();
        if (!usable_) return;
        float delay0 = LimitDelay(d0 * scale);
        float delay1 = LimitDelay(d1 * scale);
        float p = float(writePosition & mask_) - delay0;
        while (p < 0.0f) p += length_;
        readPosition = p;
        UpdatePosition(p);
        // An empty block cannot move the delay; a division by 0 would stall the wrap loops.
        increment = n ? (delay0 - delay1) / float(n) + 1.0f : 1.0f;
    }

    float ReadSample() {
        if (!usable_) return 0.0f;
        const float sum = WeightedTaps();
        float p = readPosition + increment;
        while (p >= length_) p -= length_;
        while (p < 0.0f) p += length_;
        readPosition = p;
        UpdatePosition(p);
        if (glideCountdown != 0 && --glideCountdown == 0) increment = 1.0f;
        return sum;
    }

    float Fraction() const { return cachedFraction_; }
    uint64_t Tap(size_t k) const { return (base_ + k) & mask_; }
    float Coefficient(size_t k) const { return coefficients_[k]; }
    const DelayLine* Line() const { return line_; }

    // Shortest delay BeginBlock gives, in samples; the longest is the line length less it. Readers
    // built into a delay of their own may go down to the centre of their window (1 for three taps).
    float minimumDelay = 2.0f;
    float readPosition = 0.0f;   // samples, in [0, L)
    float increment = 1.0f;      // read-position advance per output sample
    uint64_t glideCountdown = 0; // samples until the increment snaps back to exactly 1

private:
    // Distance from the read position back to the first tap's floor.
    static constexpr float kOffset = Taps == 5 ? 1.5f : 0.5f;

    void TakeLineShape() {
        if (line_) {
            length_ = line_->length;
            mask_ = line_->mask;
        }
        usable_ = line_ != nullptr && length_ >= 4.0f && line_->Size() == size_t(length_);
    }

    float LimitDelay(float d) const {
        if (!(d >= minimumDelay)) return minimumDelay;   // also catches NaN
        if (d > length_ - minimumDelay) return length_ - minimumDelay;
        return d;
    }

    void UpdatePosition(float p) {
        float b = std::floor(p - kOffset);
        float x = p - b;
        if (x != cachedFraction_) {
            ComputeCoefficients(x);
            cachedFraction_ = x;
        }
        base_ = uint64_t(int64_t(b)) & mask_;   // b may be negative just after the wrap
    }

    // The taps at the current position weighted and summed, always in tap order so that the
    // rounding does not depend on where the window sits in the line. Written out tap by tap: a
    // small array here goes through the stack and stalls on the store forwarding.
    float WeightedTaps() const {
        const float* samples = line_->Samples();
        const float* c = coefficients_;
        if (line_->Full()) {
            // Every slot holds what was written: no span check.
            if (base_ + (Taps - 1) <= mask_) return Weigh(c, samples + base_);
            auto tap = [&](size_t k) { return samples[(base_ + k) & mask_]; };
            float sum = c[0] * tap(0);
            for (size_t k = 1; k < Taps; ++k) sum += c[k] * tap(k);
            return sum;
        }
        const uint64_t begin = line_->SpanBegin(), span = line_->SpanLength();
        auto tap = [&](size_t k) {
            const uint64_t i = (base_ + k) & mask_;
            return ((i - begin) & mask_) < span ? samples[i] : 0.0f;
        };
        float sum = c[0] * tap(0);
        for (size_t k = 1; k < Taps; ++k) sum += c[k] * tap(k);
        return sum;
    }

    // The taps of a window that does not wrap, one run of neighbouring slots.
    static float Weigh(const float* c, const float* s) {
        float sum = c[0] * s[0];
        sum += c[1] * s[1];
        sum += c[2] * s[2];
        if constexpr (Taps == 5) {
            sum += c[3] * s[3];
            sum += c[4] * s[4];
        }
        return sum;
    }

    void ComputeCoefficients(float x) {
        if constexpr (Taps == 5) {
            // The first four weights side by side, each lane with the same operations in the same
            // order as the scalar formula of its weight, so every weight keeps its rounding:
            // w0 = (x-1)(x-2)(x-3)(x-4)/24, w1 = -x(x-2)(x-3)(x-4)/6, w2 = x(x-1)(x-3)(x-4)/4,
            // w3 = -x(x-1)(x-2)(x-4)/6.
            using Lanes = float __attribute__((vector_size(16)));
            const Lanes X = {x, x, x, x};
            const Lanes first = (X - Lanes{1.0f, 0.0f, 0.0f, 0.0f}) * Lanes{1.0f, -1.0f, 1.0f, -1.0f};
            const Lanes w = first * (X - Lanes{2.0f, 2.0f, 1.0f, 1.0f}) * (X - Lanes{3.0f, 3.0f, 3.0f, 2.0f}) *
                            (X - 4.0f) / Lanes{24.0f, 6.0f, 4.0f, 6.0f};
            for (size_t k = 0; k < 4; ++k) coefficients_[k] = w[k];
            coefficients_[4] = x * (x - 1.0f) * (x - 2.0f) * (x - 3.0f) / 24.0f;
        } else {
            coefficients_[0] = (x - 1.0f) * (x - 2.0f) / 2.0f;
            coefficients_[1] = -x * (x - 2.0f);
            coefficients_[2] = x * (x - 1.0f) / 2.0f;
        }
    }

    float cachedFraction_ = 0.0f;   // outside the fraction range, so the first update computes
    uint64_t base_ = 0;   // line index of the first tap
    float coefficients_[Taps] = {};
    float length_ = 0.0f;
    uint64_t mask_ = 0;
    const DelayLine* line_ = nullptr;
    bool usable_ = false;
};

}  // namespace detail

// Fourth order, five taps.
class Lagrange4Interpolator : public detail::LagrangeReader<5> {
public:
    using LagrangeReader::LagrangeReader;
};

// Second order, three taps.
class Lagrange2Interpolator : public detail::LagrangeReader<3> {
public:
    using LagrangeReader::LagrangeReader;
};

}  // namespace qc4
