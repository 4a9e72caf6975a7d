// Eight floats side by side in one AVX register, for the hottest four-lane loops on processors
// that have AVX. The build targets baseline x86-64, so every function that touches Float8 carries
// QC4_WIDE (or QC4_WIDE_INLINE) and runs only after WideLanesAvailable() said yes; the four-lane
// forms stay the fallback. AVX alone, never FMA: each lane is rounded exactly as the scalar and
// four-lane operations are, so the same order of operations gives the same bits eight at a time.
#pragma once

#include <cstddef>
#include <cstring>

namespace qc4 {

#if defined(__x86_64__) || defined(__i386__)
#define QC4_HAVE_WIDE_LANES 1
#define QC4_WIDE __attribute__((target("avx")))
#define QC4_WIDE_INLINE __attribute__((target("avx"), always_inline)) inline

/// Whether this processor (and its operating system) runs AVX; asked once.
inline bool WideLanesAvailable() {
    static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("avx") != 0);
    return available;
}

/// Eight single-precision lanes.
typedef float Float8 __attribute__((vector_size(32)));
/// Eight lane masks: all ones where a comparison of Float8 held, zero elsewhere.
typedef int Mask8 __attribute__((vector_size(32)));

/// The eight floats at p (no alignment needed).
QC4_WIDE_INLINE Float8 Load8(const float* p) {
    Float8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// Writes the eight lanes to p (no alignment needed).
QC4_WIDE_INLINE void Store8(float* p, Float8 v) { std::memcpy(p, &v, sizeof v); }

/// x in every lane.
QC4_WIDE_INLINE Float8 Splat8(float x) { return Float8{x, x, x, x, x, x, x, x}; }

/// Lane by lane: a where the mask is set, b elsewhere.
QC4_WIDE_INLINE Float8 Select8(Mask8 mask, Float8 a, Float8 b) { return mask ? a : b; }

/// As Min4: a < b ? a : b, the second operand where either is NaN or both are zeros.
QC4_WIDE_INLINE Float8 Min8(Float8 a, Float8 b) { return __builtin_ia32_minps256(a, b); }

/// As Max4: a > b ? a : b, the second operand where either is NaN or both are zeros.
QC4_WIDE_INLINE Float8 Max8(Float8 a, Float8 b) { return __builtin_ia32_maxps256(a, b); }

/// True when any lane of the mask is set.
QC4_WIDE_INLINE bool Any8(Mask8 mask) { return __builtin_ia32_movmskps256(reinterpret_cast<Float8>(mask)) != 0; }

#else
#define QC4_HAVE_WIDE_LANES 0
inline bool WideLanesAvailable() { return false; }
#endif

}  // namespace qc4
