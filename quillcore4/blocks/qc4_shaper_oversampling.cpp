#include "quillcore4/blocks/qc4_shaper_oversampling.h"

#include <cstring>

#include "quillcore4/blocks/qc4_float4.h"

namespace qc4 {

const float Oversampler4x::kInterpolationTaps[kTaps] = {
    0.00471453415f,  0.00497190235f, 0.002126985f,    -0.00443312107f, -0.0135719655f, -0.0221126731f,
    -0.0253808983f,  -0.0185667947f, 0.00147630076f,  0.0346399359f,   0.0768419355f,  0.120592609f,
    0.156803399f,    0.177315414f,   0.177315414f,    0.156803399f,    0.120592609f,   0.0768419355f,
    0.0346399359f,   0.00147630076f, -0.0185667947f,  -0.0253808983f,  -0.0221126731f, -0.0135719655f,
    -0.00443312107f, 0.002126985f,   0.00497190235f,  0.00471453415f,
};

const float Oversampler4x::kDecimationTaps[kTaps] = {
    0.017751541f,    0.00961079542f,  0.00597922364f,  -0.00258299266f, -0.0144775333f, -0.0257834438f,
    -0.0310216304f,  -0.0247714557f,  -0.00367040327f, 0.0319166034f,   0.0772521496f,  0.123992056f,
    0.162251726f,    0.183365047f,    0.183365047f,    0.162251726f,    0.123992056f,   0.0772521496f,
    0.0319166034f,   -0.00367040327f, -0.0247714557f,  -0.0310216304f,  -0.0257834438f, -0.0144775333f,
    -0.00258299266f, 0.00597922364f,  0.00961079542f,  0.017751541f,
};

namespace {

// Output of phase p for the newest scaled input at x4[0] and older ones at x4[-1] ... x4[-6].
inline float InterpolatePhase(const float* x4, size_t p) {
    const float* h = Oversampler4x::kInterpolationTaps;
    float sum = h[p] * x4[0];
    for (size_t i = 1; i < 7; ++i) sum += h[p + 4 * i] * x4[-ptrdiff_t(i)];
    return sum;
}

// One decimated sample from the 28 oversampled samples window[0] (oldest) .. window[27].
inline float DecimateWindow(const float* window) {
    const float* g = Oversampler4x::kDecimationTaps;
    float sum = (window[27] + window[0]) * g[0];
    for (size_t m = 1; m < 14; ++m) sum += (window[27 - m] + window[m]) * g[m];
    return sum;
}

// The decimation taps, each in all four lanes, laid out once.
struct DecimationSplats {
    Float4 lanes[Oversampler4x::kTaps / 2];
};
const DecimationSplats kDecimationSplats = [] {
    DecimationSplats t{};
    for (size_t m = 0; m < Oversampler4x::kTaps / 2; ++m) t.lanes[m] = Splat4(Oversampler4x::kDecimationTaps[m]);
    return t;
}();

#if QC4_HAVE_WIDE_LANES
// UpsampleBlock's four-input step eight inputs at a time: lane j of phase p's sum is output
// 4(k + j) + p, summed in the same order. Each 128-bit half is transposed as Transpose4 does it,
// which leaves inputs k .. k + 3 in the low halves and k + 4 .. k + 7 in the high ones. Answers
// how many inputs it took (a multiple of eight).
QC4_WIDE size_t InterpolateEights(const float* x4, size_t n, float* out) {
    constexpr size_t kHistory = Oversampler4x::kUpHistory;
    const float* h = Oversampler4x::kInterpolationTaps;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const float* newest = x4 + kHistory + k;
        Float8 x[kHistory + 1];
#pragma GCC unroll 8
        for (size_t i = 0; i <= kHistory; ++i) x[i] = Load8(newest - i);
        Float8 s0 = Splat8(h[0]) * x[0], s1 = Splat8(h[1]) * x[0], s2 = Splat8(h[2]) * x[0],
               s3 = Splat8(h[3]) * x[0];
#pragma GCC unroll 8
        for (size_t i = 1; i <= kHistory; ++i) {
            s0 += Splat8(h[4 * i]) * x[i];
            s1 += Splat8(h[4 * i + 1]) * x[i];
            s2 += Splat8(h[4 * i + 2]) * x[i];
            s3 += Splat8(h[4 * i + 3]) * x[i];
        }
        const Float8 ab0 = __builtin_shuffle(s0, s1, Mask8{0, 8, 1, 9, 4, 12, 5, 13});
        const Float8 ab1 = __builtin_shuffle(s0, s1, Mask8{2, 10, 3, 11, 6, 14, 7, 15});
        const Float8 cd0 = __builtin_shuffle(s2, s3, Mask8{0, 8, 1, 9, 4, 12, 5, 13});
        const Float8 cd1 = __builtin_shuffle(s2, s3, Mask8{2, 10, 3, 11, 6, 14, 7, 15});
        const Float8 a = __builtin_shuffle(ab0, cd0, Mask8{0, 1, 8, 9, 4, 5, 12, 13});
        const Float8 b = __builtin_shuffle(ab0, cd0, Mask8{2, 3, 10, 11, 6, 7, 14, 15});
        const Float8 c = __builtin_shuffle(ab1, cd1, Mask8{0, 1, 8, 9, 4, 5, 12, 13});
        const Float8 d = __builtin_shuffle(ab1, cd1, Mask8{2, 3, 10, 11, 6, 7, 14, 15});
        Store8(out + 4 * k, __builtin_shuffle(a, b, Mask8{0, 1, 2, 3, 8, 9, 10, 11}));
        Store8(out + 4 * k + 8, __builtin_shuffle(c, d, Mask8{0, 1, 2, 3, 8, 9, 10, 11}));
        Store8(out + 4 * k + 16, __builtin_shuffle(a, b, Mask8{4, 5, 6, 7, 12, 13, 14, 15}));
        Store8(out + 4 * k + 24, __builtin_shuffle(c, d, Mask8{4, 5, 6, 7, 12, 13, 14, 15}));
    }
    return k;
}

// Sample u[4(k + j) + q] of DownsampleBlock's window in each lane j.
QC4_WIDE_INLINE Float8 PlaneSample8(const float* planes, size_t stride, size_t q, size_t k) {
    return Load8(planes + (q % 4) * stride + k + q / 4);
}

// DownsampleBlock's sums for eight consecutive outputs at a time from its phase planes (each
// `stride` floats apart), in the same order; answers how many outputs it gave.
QC4_WIDE size_t DecimateEights(const float* planes, size_t stride, size_t n, float* out) {
    const float* g = Oversampler4x::kDecimationTaps;
    constexpr size_t kTaps = Oversampler4x::kTaps;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        Float8 sum = (PlaneSample8(planes, stride, kTaps - 1, k) + PlaneSample8(planes, stride, 0, k)) * Splat8(g[0]);
#pragma GCC unroll 16
        for (size_t m = 1; m < kTaps / 2; ++m)
            sum += (PlaneSample8(planes, stride, kTaps - 1 - m, k) + PlaneSample8(planes, stride, m, k)) * Splat8(g[m]);
        Store8(out + k, sum);
    }
    return k;
}
#endif

}  // namespace

void Oversampler4x::Clear() {
    for (auto& h : up_)
        for (float& v : h) v = 0.0f;
    for (auto& h : down_)
        for (float& v : h) v = 0.0f;
}

void Oversampler4x::Upsample(size_t channel, float x, float out[4]) {
    float* h = up_[channel];
    // Oldest first, so that the phases read backwards from the newest.
    float x4[kUpHistory + 1];
    for (size_t i = 0; i < kUpHistory; ++i) x4[i] = h[kUpHistory - 1 - i];
    x4[kUpHistory] = 4.0f * x;
    for (size_t p = 0; p < 4; ++p) out[p] = InterpolatePhase(x4 + kUpHistory, p);
    for (size_t i = kUpHistory - 1; i > 0; --i) h[i] = h[i - 1];
    h[0] = x4[kUpHistory];
}

float Oversampler4x::Downsample(size_t channel, const float in[4]) {
    float* h = down_[channel];
    float window[kTaps];
    for (size_t i = 0; i < kDownHistory; ++i) window[i] = h[i];
    for (size_t i = 0; i < 4; ++i) window[kDownHistory + i] = in[i];
    const float y = DecimateWindow(window);
    for (size_t i = 0; i < kDownHistory; ++i) h[i] = window[i + 4];
    return y;
}

// Each output sums h[p + 4i] x[n - i] in the order of InterpolatePhase, so it has the bits of the
// per-sample form. Four inputs at a time, lane j of phase p's sum is output 4(n + j) + p, with
// every tap a factor of one vector of four consecutive inputs; the four phase sums transposed are
// the sixteen outputs in time order. The remaining inputs one at a time, the phases in the lanes.
void Oversampler4x::UpsampleBlock(size_t channel, const float* in, size_t n, float* out) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const float* h = kInterpolationTaps;
    float* hist = up_[channel];
    float x4[kUpHistory + kMaxBlockSize];
    for (size_t i = 0; i < kUpHistory; ++i) x4[i] = hist[kUpHistory - 1 - i];
    const Float4 four = Splat4(4.0f);
    size_t k = 0;
    for (; k + 4 <= n; k += 4) Store4(x4 + kUpHistory + k, four * Load4(in + k));
    for (; k < n; ++k) x4[kUpHistory + k] = 4.0f * in[k];
    k = 0;
#if QC4_HAVE_WIDE_LANES
    if (wideLanes) k = InterpolateEights(x4, n, out);
#endif
    for (; k + 4 <= n; k += 4) {
        const float* newest = x4 + kUpHistory + k;
        Float4 x[kUpHistory + 1];
#pragma GCC unroll 8
        for (size_t i = 0; i <= kUpHistory; ++i) x[i] = Load4(newest - i);
        Float4 s0 = Splat4(h[0]) * x[0], s1 = Splat4(h[1]) * x[0], s2 = Splat4(h[2]) * x[0],
               s3 = Splat4(h[3]) * x[0];
#pragma GCC unroll 8
        for (size_t i = 1; i <= kUpHistory; ++i) {
            s0 += Splat4(h[4 * i]) * x[i];
            s1 += Splat4(h[4 * i + 1]) * x[i];
            s2 += Splat4(h[4 * i + 2]) * x[i];
            s3 += Splat4(h[4 * i + 3]) * x[i];
        }
        Transpose4(s0, s1, s2, s3);
        Store4(out + 4 * k, s0);
        Store4(out + 4 * k + 4, s1);
        Store4(out + 4 * k + 8, s2);
        Store4(out + 4 * k + 12, s3);
    }
    if (k < n) {
        Float4 taps[kUpHistory + 1];
        for (size_t i = 0; i <= kUpHistory; ++i) taps[i] = Load4(h + 4 * i);
        for (; k < n; ++k) {
            const float* newest = x4 + kUpHistory + k;
            Float4 sum = taps[0] * Splat4(newest[0]);
#pragma GCC unroll 8
            for (size_t i = 1; i <= kUpHistory; ++i) sum += taps[i] * Splat4(newest[-ptrdiff_t(i)]);
            Store4(out + 4 * k, sum);
        }
    }
    for (size_t i = 0; i < kUpHistory; ++i) hist[i] = x4[kUpHistory + n - 1 - i];
}

// Four consecutive outputs are the four lanes. Output k reads the window u[4k] .. u[4k + 27];
// split into its four phases (plane r holds u[4t + r]) the sample u[4k + q] of every lane is one
// contiguous load, and each lane sums the pairs in the order of DecimateWindow.
void Oversampler4x::DownsampleBlock(size_t channel, const float* in, size_t n, float* out) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    constexpr size_t kGroups = kDownHistory / 4;
    float* hist = down_[channel];
    float u[kDownHistory + 4 * kMaxBlockSize];
    std::memcpy(u, hist, kDownHistory * sizeof(float));
    std::memcpy(u + kDownHistory, in, 4 * n * sizeof(float));

    const size_t vectorEnd = n - n % 4;
    if (vectorEnd) {
        float plane[4][kGroups + kMaxBlockSize];
        // Four groups of four at a time, transposed in registers.
        size_t t = 0;
        for (; t + 4 <= kGroups + n; t += 4) {
            const Float4 a = Load4(u + 4 * t), b = Load4(u + 4 * t + 4);
            const Float4 c = Load4(u + 4 * t + 8), d = Load4(u + 4 * t + 12);
            const Float4 ab0 = __builtin_shuffle(a, b, Mask4{0, 4, 1, 5});
            const Float4 ab1 = __builtin_shuffle(a, b, Mask4{2, 6, 3, 7});
            const Float4 cd0 = __builtin_shuffle(c, d, Mask4{0, 4, 1, 5});
            const Float4 cd1 = __builtin_shuffle(c, d, Mask4{2, 6, 3, 7});
            Store4(plane[0] + t, __builtin_shuffle(ab0, cd0, Mask4{0, 1, 4, 5}));
            Store4(plane[1] + t, __builtin_shuffle(ab0, cd0, Mask4{2, 3, 6, 7}));
            Store4(plane[2] + t, __builtin_shuffle(ab1, cd1, Mask4{0, 1, 4, 5}));
            Store4(plane[3] + t, __builtin_shuffle(ab1, cd1, Mask4{2, 3, 6, 7}));
        }
        for (; t < kGroups + n; ++t)
            for (size_t r = 0; r < 4; ++r) plane[r][t] = u[4 * t + r];
        const Float4* g = kDecimationSplats.lanes;
        auto at = [&plane](size_t q, size_t k) { return Load4(plane[q % 4] + k + q / 4); };
        size_t k = 0;
#if QC4_HAVE_WIDE_LANES
        if (wideLanes) k = DecimateEights(plane[0], kGroups + kMaxBlockSize, vectorEnd, out);
#endif
        for (; k < vectorEnd; k += 4) {
            Float4 sum = (at(kTaps - 1, k) + at(0, k)) * g[0];
#pragma GCC unroll 16
            for (size_t m = 1; m < kTaps / 2; ++m) sum += (at(kTaps - 1 - m, k) + at(m, k)) * g[m];
            Store4(out + k, sum);
        }
    }
    for (size_t k = vectorEnd; k < n; ++k) out[k] = DecimateWindow(u + 4 * k);
    std::memcpy(hist, u + 4 * n, kDownHistory * sizeof(float));
}

void DriveBlock(float* d, const float* gain, const float* bias, const float* factor, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        Store4(d + i, (Load4(d + i) * Load4(gain + i) + Load4(bias + i)) * Load4(factor + i));
    for (; i < count; ++i) d[i] = (d[i] * gain[i] + bias[i]) * factor[i];
}

void HyperbolicSoftClipper::ApplyBlock(float* d, size_t count) const {
    const Float4 hi = Splat4(upper), lo = Splat4(lower);
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const Float4 v = Load4(d + i);
        const Mask4 above = v > hi, below = v < lo;
        if (!Any4(above | below)) continue;   // the straight line: nothing to write
        const Float4 top = Splat4(upperNumerator) / (Splat4(upperPole) - v) + Splat4(upperAsymptote);
        const Float4 bottom = Splat4(lowerNumerator) / (Splat4(lowerPole) - v) + Splat4(lowerAsymptote);
        Store4(d + i, Select4(above, top, Select4(below, bottom, v)));
    }
    for (; i < count; ++i) d[i] = Apply(d[i]);
}

void Upsample16x(Oversampler4x& first, Oversampler4x& second, size_t channel, float x, float out[16]) {
    float quad[4];
    first.Upsample(channel, x, quad);
    for (size_t j = 0; j < 4; ++j) second.Upsample(channel, quad[j], out + 4 * j);
}

float Downsample16x(Oversampler4x& first, Oversampler4x& second, size_t channel, const float in[16]) {
    float quad[4];
    for (size_t j = 0; j < 4; ++j) quad[j] = second.Downsample(channel, in + 4 * j);
    return first.Downsample(channel, quad);
}

}  // namespace qc4
