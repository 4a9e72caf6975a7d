// Four floats side by side in one register (GCC's vector extension, SSE on x86-64), for loops
// that shape four samples or compute four filter phases at a time. Each lane is rounded exactly
// as the scalar operation would be and the build keeps multiplies and adds unfused, so a loop that
// keeps every sample's order of operations gives the same bits four at a time.
#pragma once

#include <cstddef>
#include <cstring>

namespace qc4 {

/// Four single-precision lanes.
typedef float Float4 __attribute__((vector_size(16)));
/// Four lane masks: all ones where a comparison of Float4 held, zero elsewhere.
typedef int Mask4 __attribute__((vector_size(16)));

/// The four floats at p (no alignment needed).
inline Float4 Load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// Writes the four lanes to p (no alignment needed).
inline void Store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

/// x in every lane.
inline Float4 Splat4(float x) { return Float4{x, x, x, x}; }

/// Lane by lane the magnitude, as std::fabs gives it: the sign bit cleared, NaN payloads kept.
inline Float4 Magnitude4(Float4 x) { return reinterpret_cast<Float4>(reinterpret_cast<Mask4>(x) & 0x7fffffff); }

/// Lane by lane: a where the mask is set, b elsewhere.
inline Float4 Select4(Mask4 mask, Float4 a, Float4 b) { return mask ? a : b; }

/// Lane by lane a < b ? a : b, the second operand where either is NaN or both are zeros; so
/// Min4(Splat4(c), x) is std::min(x, c) and Min4(x, Splat4(c)) is std::min(c, x).
inline Float4 Min4(Float4 a, Float4 b) {
#if defined(__SSE__)
    return __builtin_ia32_minps(a, b);
#else
    return a < b ? a : b;
#endif
}

/// Lane by lane a > b ? a : b, the second operand where either is NaN or both are zeros.
inline Float4 Max4(Float4 a, Float4 b) {
#if defined(__SSE__)
    return __builtin_ia32_maxps(a, b);
#else
    return a > b ? a : b;
#endif
}

/// Rows a..d become columns: lane j of the k-th result is lane k of the j-th row.
inline void Transpose4(Float4& a, Float4& b, Float4& c, Float4& d) {
    const Float4 ab0 = __builtin_shuffle(a, b, Mask4{0, 4, 1, 5});
    const Float4 ab1 = __builtin_shuffle(a, b, Mask4{2, 6, 3, 7});
    const Float4 cd0 = __builtin_shuffle(c, d, Mask4{0, 4, 1, 5});
    const Float4 cd1 = __builtin_shuffle(c, d, Mask4{2, 6, 3, 7});
    a = __builtin_shuffle(ab0, cd0, Mask4{0, 1, 4, 5});
    b = __builtin_shuffle(ab0, cd0, Mask4{2, 3, 6, 7});
    c = __builtin_shuffle(ab1, cd1, Mask4{0, 1, 4, 5});
    d = __builtin_shuffle(ab1, cd1, Mask4{2, 3, 6, 7});
}

/// True when any lane of the mask is set.
inline bool Any4(Mask4 mask) {
#if defined(__SSE__)
    // The sign bits of the four lanes in one instruction (a set lane is all ones).
    return __builtin_ia32_movmskps(reinterpret_cast<Float4>(mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

}  // namespace qc4
