// Circular sample line whose every sample carries the generation it was written in; raising the
// generation empties the whole line at once. Writers may write anywhere in any order, which the
// reverb's network, with two runs of writes a line, needs; a line written in one run wants the
// lighter DelayLine (qc4_delay_line.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/kiv_resident_zeroes.h"

namespace qc4 {

struct StampedDelayLine {
    float length = 0.0f;    // L, a power of two; float for the position arithmetic
    uint64_t mask = 0;      // L - 1, for the index arithmetic
    // The reverb reads and writes all over its lines as it plays: their pages come in whole, on
    // the housekeeping thread a little after the line is made rather than on the thread that
    // builds the patch (an instance's opening, a host's preset load).
    kiv::ResidentZeroesArray<float> samples;
    // 32 bits: a third of the line's memory instead of two, and half the stamp reads' cache lines.
    kiv::ResidentZeroesArray<uint32_t> stamps;
    uint32_t generation = 1;   // fresh stamps are 0, so a new line reads as silence

    // Allocates: call off the audio thread. The length is rounded up to a power of two (at least
    // 8, so that the five taps of a reader stay distinct); 0 frees the line. The new line is empty.
    void Resize(size_t lengthPowerOfTwo) {
        const size_t n = RoundedLength(lengthPowerOfTwo);
        // Free first: the old and the new line need not coexist.
        samples = decltype(samples)();
        stamps = decltype(stamps)();
        samples = decltype(samples)(n, kiv::ZeroesResidency::kSoon);
        stamps = decltype(stamps)(n, kiv::ZeroesResidency::kSoon);
        length = float(n);
        mask = n ? n - 1 : 0;
    }

    size_t Size() const { return samples.size(); }

    // The length Resize gives a request: the power of two at or above it, at least 8; 0 for 0.
    static size_t RoundedLength(size_t lengthPowerOfTwo) {
        if (lengthPowerOfTwo == 0) return 0;
        size_t n = 8;
        while (n < lengthPowerOfTwo) n <<= 1;
        return n;
    }
    // What a line resized to lengthPowerOfTwo holds, samples and stamps.
    static size_t BytesFor(size_t lengthPowerOfTwo) {
        const size_t n = RoundedLength(lengthPowerOfTwo);
        return kiv::ResidentZeroesFootprint(n * sizeof(float)) + kiv::ResidentZeroesFootprint(n * sizeof(uint32_t));
    }

    // Index is taken modulo L, so writers may pass a running counter.
    void Write(uint64_t index, float sample) {
        index &= mask;
        samples[index] = sample;
        stamps[index] = generation;
    }

    float Read(uint64_t index) const {
        index &= mask;
        return stamps[index] == generation ? samples[index] : 0.0f;
    }

    // Allocates nothing: the audio thread may call it. Once in 2^32 clears the generation comes
    // round to stamps still in the line: they are emptied then, so that no earlier write can read
    // as current.
    void Clear() {
        if (++generation != 0) return;
        std::fill(stamps.data(), stamps.data() + stamps.size(), 0u);
        generation = 1;
    }
};

}  // namespace qc4
