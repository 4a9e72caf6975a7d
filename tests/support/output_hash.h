// A fingerprint of everything a patch produced, for tests that pin an engine's output to the bit.
//
// The engine's evaluation may be reorganised for speed only if every sample stays what it was.
// Tests feed each block's samples (and the counters that tell which processing step ran) into
// one FNV-1a hash and compare it with the figure recorded by the straightforward evaluation the
// engine had before: one changed bit anywhere changes the figure. Magnitudes below 1e-30 count as
// zero (both signs), so flushing subnormals to zero, which changes nothing above that, keeps the
// figures.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace testsupport {

class OutputHash {
public:
    // Adds one sample.
    void Add(float v) {
        if (std::fabs(v) < 1e-30f) v = 0.0f;
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        AddWord(bits);
    }
    // Adds n samples.
    void Add(const float* v, size_t n) {
        for (size_t i = 0; i < n; ++i) Add(v[i]);
    }
    // Adds a count or a flag.
    void AddWord(uint64_t w) {
        for (int i = 0; i < 8; ++i) {
            hash_ ^= (w >> (8 * i)) & 0xff;
            hash_ *= 1099511628211ull;
        }
    }
    // The fingerprint so far.
    uint64_t Value() const { return hash_; }

private:
    uint64_t hash_ = 14695981039346656037ull;
};

}  // namespace testsupport
