// The bit pattern of a float, for comparisons that must tell +0 from -0 and see NaN payloads.
#pragma once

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

}  // namespace qc4
