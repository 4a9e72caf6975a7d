// The bit pattern of a float, for comparisons that must tell +0 from -0 and see NaN payloads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qc4 {

// The IEEE single-precision bits of x.
inline uint32_t FloatBits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The float whose IEEE single-precision bits are b.
inline float FloatFromBits(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// True when two arrays of bit patterns are equal, compared inline: a call into the C library's
// memcmp, which std::array's == makes, fetches that library's code afresh in a block that comes
// after the audio thread slept.
template <size_t N>
inline bool SameBitPatterns(const std::array<uint32_t, N>& a, const std::array<uint32_t, N>& b) {
    uint32_t differ = 0;
    for (size_t i = 0; i < N; ++i) differ |= a[i] ^ b[i];
    return differ == 0;
}

}  // namespace qc4
