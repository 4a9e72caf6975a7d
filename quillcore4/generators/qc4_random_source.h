// Held uniform random values for DSP objects: a 32-bit Mersenne Twister that regenerates one
// state word per draw (so every draw costs the same), a sample-and-hold that draws at most
// 40,000 times per second whatever the sampling rate, and a linear map into [lo, hi].
// A plain member of its owner: no virtual operations, no allocation, audio thread only.
#pragma once

#include <cstdint>

namespace qc4 {

class RandomSource {
public:
    static constexpr uint32_t kStateWords = 624;

    // Seed 0 takes a seed from the platform's secure source, so every instance differs.
    void Init(float sampleRate, float lo, float hi, uint32_t seed);

    // Accumulator step for a sampling rate: min(40000 / rate, 1).
    static float StepFor(float sampleRate);

    // Next tempered MT19937 output; the sequence is that of the published generator.
    uint32_t NextWord() {
        const uint32_t i = uint32_t(position);
        const uint32_t i1 = i + 1 < kStateWords ? i + 1 : 0;
        const uint32_t i397 = i + 397 < kStateWords ? i + 397 : i + 397 - kStateWords;
        const uint32_t y0 = (state[i] & 0x80000000u) | (state[i1] & 0x7fffffffu);
        uint32_t y = state[i397] ^ (y0 >> 1) ^ ((y0 & 1u) ? 0x9908b0dfu : 0u);
        state[i] = y;
        position = i1;
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

    // A unit value in [0, 1]; the float conversion rounds the top outputs up to exactly 1.
    float DrawUnit() {
        const float u = float(NextWord()) * 2.3283064e-10f;   // 2^-32
        return unitLo + (unitHi - unitLo) * u;
    }

    // Advances the sample-and-hold by one sample; true when a draw is due (the accumulator has
    // already been decreased). Owners with a mapping of their own draw and store it themselves.
    bool DrawDue() {
        accumulator = accumulator + step;
        if (accumulator >= 1.0f) {
            accumulator = accumulator - 1.0f;
            return true;
        }
        return false;
    }

    // The standard per-sample step: a new value in [lo, lo + range] when a draw is due.
    void Tick() {
        if (DrawDue()) held = DrawUnit() * range + lo;
    }

    uint32_t state[kStateWords] = {};
    uint64_t position = 0;
    float accumulator = 0.0f;
    float step = 1.0f;
    float held = 0.0f;
    float lo = 0.0f;
    float range = 1.0f;
    float unitLo = 0.0f;
    float unitHi = 1.0f;
};

}  // namespace qc4
