// A bank of up to N resonant modes played from precalculated body tables: each mode a two-pole
// state-variable band-pass (with a soft limiter inside its loop when Limited), tuned to a ratio
// of the fundamental and weighted by a strike amplitude. The bank morphs linearly between
// neighbouring bodies and between table rows. Data supplies the mode record and the tables
// (Data::kColumns modes per row, at least N). The mode coefficients are computed again whenever
// anything they depend on moved; nothing allocates after construction. Audio thread only.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/filters/qc4_modal_bodies.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace modal {

/// Nearest integer to log2(i) for i = 0 to 255 (0 for 0 and 1): the octave of a mode's ratio.
struct OctaveTable {
    uint8_t octave[256];
    constexpr OctaveTable() : octave() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t n = 0;
            // round(log2 i) >= n exactly when i^2 >= 2^(2n - 1).
            while (n < 8 && uint64_t(i) * i >= (uint64_t(1) << (2 * n + 1))) ++n;
            octave[i] = n;
        }
    }
};
inline constexpr OctaveTable kOctaves{};

/// Coefficients and states of one two-pole mode (what every bank's mode record holds).
struct ModeState {
    float g = 0.0f;    ///< tan(pi f / fs)
    float k = 0.0f;    ///< 1 / Q
    float kg = 0.0f;   ///< k + g
    float h = 0.0f;    ///< 1 / ((k + g) g + 1)
    float s1 = 0.0f;   ///< first integrator
    float s2 = 0.0f;   ///< second integrator
};

/// v limited to [lo, hi]; NaN gives lo.
inline float ClampOrLow(float v, float lo, float hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

}  // namespace modal

template <class Data, size_t N, bool Limited>
class PrecalcMultiMode : public ModuleBase {
public:
    static_assert(N <= Data::kColumns, "the tables must hold every mode");
    using Mode = typename Data::Mode;

    /// Builds the inputs with their initial values; makes sure the tables exist.
    explicit PrecalcMultiMode(float sampleRate) : ModuleBase(sampleRate) { Data::Prepare(); }

    void OnSampleRateChanged() override {}
    void ClearState() override {}
    /// Weight of the upper body when morphing from body `lower` towards `upper` by `fraction`.
    virtual float ObjectWeight(int lower, int upper, float fraction) {
        (void)lower;
        (void)upper;
        return fraction;
    }

    /// Filters n samples (1 to 256) of `input` into `output`.
    void Process(size_t n);

    InputVar inPitch{this, 0.0f};            ///< octaves above middle C
    InputVar inResonance{this, 5.0f};        ///< the base quality factor is 2 to this
    InputVar inPosition{this, 5.8f};         ///< strike position, 0 edge to 10 middle to 20 edge
    InputVar inDamping{this, -2.5f};         ///< how quality varies with mode frequency
    InputVar inTilt{this, 0.0f};             ///< amplitude tilt per octave of mode ratio
    InputVar inObject{this, 0.0f};           ///< body, 2 per body, morphing between them
    InputVar inModeCount{this, 10.0f};       ///< 0 one mode to 10 all N
    InputVar inModularPitch{this, 0.0f};     ///< octaves, added to the pitch
    InputVar inInputGain{this, 0.0f};        ///< log2 of the input gain
    InputVar inOutputGain{this, 0.0f};       ///< log2 of the output gain
    InputBuffer input;                       ///< audio in
    OutputBuffer output;                     ///< audio out

    Mode modes[N];                           ///< one record per mode
    bool normalize = false;                  ///< scale the amplitudes to a fixed sum
    float normalizeTarget = 5.0f;            ///< that sum
    bool lowpassFundamental = false;         ///< mode 0 sounds through its low-pass output
    float previousAmplitude[N] = {};         ///< amplitudes reached at the end of the last block

    float ratio[N] = {};       ///< this block's mode ratios (read by tests and panels)
    float amplitude[N] = {};   ///< this block's mode amplitudes
    size_t activeModes = 0;    ///< this block's mode count

private:
    float UpperLimit(float fs) const { return fs < 40000.0f ? 0.45f * fs : 20000.0f; }

    // What the mode coefficients were last computed from (float bit patterns).
    struct CoefficientKey {
        uint32_t body, f0, q0, damping, pitchFactor, rate, modes;
        bool lowpass;
        bool operator==(const CoefficientKey& o) const {
            return body == o.body && f0 == o.f0 && q0 == o.q0 && damping == o.damping &&
                   pitchFactor == o.pitchFactor && rate == o.rate && modes == o.modes && lowpass == o.lowpass;
        }
    };
    CoefficientKey key_{};
    bool keyValid_ = false;
};

template <class Data, size_t N, bool Limited>
void PrecalcMultiMode<Data, N, Limited>::Process(size_t n) {
    using modal::ClampOrLow;
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    if (n == 0) return;
    const float fs = sampleRate_;
    bool reset = false;
    if (changed_) {
        changed_ = false;
        reset = true;
    }

    const float octaves = inPitch.Read() + inModularPitch.Read();
    const float f0 = kMiddleC * std::exp2(octaves);
    const float Q0 = std::exp2(inResonance.Read());
    const float p = ClampOrLow(0.05f * inPosition.Read(), 0.0f, 1.0f);
    const float a = ClampOrLow(0.5f * inObject.Read(), 0.0f, 5.0f);
    const float t = ClampOrLow(0.2f * inTilt.Read(), -2.0f, 2.0f);
    const float c = std::exp2(t);
    const float E = ClampOrLow(0.4f * inDamping.Read(), -10.0f, 10.0f);
    float inStartLog = 0.0f, outStartLog = 0.0f;
    // Gains modulated past their knobs' tops (10 times) add no more.
    const float inNow = std::exp2(outputchain::ReadRampedAtMost(inInputGain, inStartLog, outputchain::kTenfoldOctaves));
    const float outNow = std::exp2(outputchain::ReadRampedAtMost(inOutputGain, outStartLog, outputchain::kTenfoldOctaves));
    const float inStart = std::exp2(inStartLog);
    const float outStart = std::exp2(outStartLog);

    const float countRaw = ClampOrLow(float(N - 1) / 10.0f * inModeCount.Read() + 1.0f, 1.0f, float(N));
    const size_t M = size_t(std::round(countRaw));
    activeModes = M;

    // Bodies and the morph between them.
    const int k = int(a);
    const float r = a - float(k);
    const float w = ObjectWeight(k, k + 1, r);
    const int upper = (1.0f - w == 1.0f) ? k : k + 1;
    const float* ratioLo = Data::Ratios(size_t(k));
    const float* ratioHi = Data::Ratios(size_t(upper));
    for (size_t i = 0; i < N; ++i) ratio[i] = (1.0f - w) * ratioLo[i] + w * ratioHi[i];

    // Strike rows, symmetric about the middle of the body.
    const float u = p <= 0.5f ? 126.0f * p : 126.0f * (1.0f - p);
    const size_t A = size_t(u);
    const float f = u - float(A);
    const size_t A2 = (1.0f - f == 1.0f) ? A : A + 1;
    const float* lo0 = Data::Amplitudes(size_t(k)) + A * Data::kColumns;
    const float* lo1 = Data::Amplitudes(size_t(k)) + A2 * Data::kColumns;
    const float* hi0 = Data::Amplitudes(size_t(upper)) + A * Data::kColumns;
    const float* hi1 = Data::Amplitudes(size_t(upper)) + A2 * Data::kColumns;
    for (size_t i = 0; i < M; ++i)
        amplitude[i] = (1.0f - w) * ((1.0f - f) * lo0[i] + f * lo1[i]) + w * ((1.0f - f) * hi0[i] + f * hi1[i]);

    // Tilt per octave of mode ratio; a tilt never raises the total.
    float sumBefore = 0.0f, sumAfter = 0.0f;
    const bool tilted = c != 1.0f;
    if (tilted) {
        float power = 1.0f;
        int reached = 0;
        for (size_t i = 0; i < M; ++i) {
            const float rounded = std::floor(ratio[i] + 0.5f);
            int L = rounded > 255.0f ? 255 : int(rounded);
            if (L < 2) L = 1;
            const int octave = modal::kOctaves.octave[L];
            while (reached < octave) {
                power *= c;
                ++reached;
            }
            sumBefore += amplitude[i];
            amplitude[i] *= power;
            sumAfter += amplitude[i];
        }
    }
    for (size_t i = M; i < N; ++i) amplitude[i] = 0.0f;
    if (normalize) {
        float S = 0.0f;
        for (size_t i = 0; i < M; ++i) S += amplitude[i];
        const float scale = normalizeTarget / S;
        for (size_t i = 0; i < M; ++i) amplitude[i] *= scale;
    } else if (tilted && sumAfter > sumBefore) {
        const float scale = sumBefore / sumAfter;
        for (size_t i = 0; i < N; ++i) amplitude[i] *= scale;
    }

    float P = 1.0f;
    if (!lowpassFundamental) {
        for (size_t i = 0; i < M; ++i) amplitude[i] /= ratio[i];
        P = std::exp2(octaves);
    }

    // Quality factors and coefficients: functions of the key below alone (the ratios follow the
    // body value), so a block that finds the key as the last one left it keeps the coefficients
    // it has; their tangents and powers are most of a quiet block's cost.
    const CoefficientKey key{FloatBits(a), FloatBits(f0), FloatBits(Q0), FloatBits(E), FloatBits(P), FloatBits(fs),
                             uint32_t(M), lowpassFundamental};
    const bool sameCoefficients = !reset && keyValid_ && key == key_;
    key_ = key;
    keyValid_ = true;
    const float limit = UpperLimit(fs);
    const float nyquistGuard = 0.49f * fs;
    for (size_t i = 0; i < (sameCoefficients ? 0 : M); ++i) {
        const float Ri = ratio[i];
        float Q;
        if (E > 0.0f) {
            Q = std::pow(0.05f * P * Ri, E) * P * Q0 * Ri;
        } else {
            // A low-pass fundamental takes its damping from the first overtone.
            const float Rj = (lowpassFundamental && i == 0 && N > 1) ? ratio[1] : Ri;
            Q = std::pow(P * Rj, E + 1.0f) * Q0;
        }
        // A quality that underflows (or is not a number) would make the damping infinite and
        // the state update 0 x infinity.
        if (!(Q >= 1e-6f)) Q = 1e-6f;
        float fi = Ri * f0;
        if (!(fi >= 1.0f))
            fi = 1.0f;
        else if (fi > limit)
            fi = limit;
        if (fi > nyquistGuard) fi = nyquistGuard;
        Mode& m = modes[i];
        m.g = std::tan(3.1415927f * fi / fs);
        m.k = 1.0f / Q;
        m.kg = m.k + m.g;
        m.h = 1.0f / (m.kg * m.g + 1.0f);
    }

    if (reset) {
        for (size_t i = 0; i < N; ++i) {
            modes[i].s1 = 0.0f;
            modes[i].s2 = 0.0f;
            previousAmplitude[i] = 0.0f;
        }
    }

    // The input with its gain ramp.
    float x[kMaxBlockSize];
    const float* in = input.GetSamples();
    const bool single = input.ReadsSingleValue();
    const float inStep = (inNow - inStart) / float(n);
    for (size_t j = 0; j < n; ++j) x[j] = in[single ? 0 : j] * (inStart + float(j) * inStep);

    // Modes side by side per sample, four to a vector (independent recursions, each lane rounded
    // as the mode's own scalar steps); the sum per sample still runs from mode 0 upwards. Lanes
    // past the active modes run on zeros and are neither summed nor stored.
    constexpr size_t kPadded = (N + 3) / 4 * 4;
    const size_t groups = (M + 3) / 4;
    alignas(16) float g[kPadded] = {}, kg[kPadded] = {}, hg[kPadded] = {}, s1[kPadded] = {}, s2[kPadded] = {};
    alignas(16) float amp[kPadded] = {}, ampStep[kPadded] = {};
    alignas(16) float upT[kPadded] = {}, upA[kPadded] = {}, upB[kPadded] = {}, upC[kPadded] = {};
    alignas(16) float loT[kPadded] = {}, loA[kPadded] = {}, loB[kPadded] = {}, loC[kPadded] = {};
    for (size_t i = 0; i < M; ++i) {
        g[i] = modes[i].g;
        kg[i] = modes[i].kg;
        hg[i] = modes[i].h * modes[i].g;
        s1[i] = modes[i].s1;
        s2[i] = modes[i].s2;
        amp[i] = previousAmplitude[i];
        ampStep[i] = (amplitude[i] - previousAmplitude[i]) / float(n);
        if constexpr (Limited) {
            const Mode& m = modes[i];
            upT[i] = m.upperThreshold;
            upA[i] = m.upperA;
            upB[i] = m.upperB;
            upC[i] = m.upperC;
            loT[i] = m.lowerThreshold;
            loA[i] = m.lowerA;
            loB[i] = m.lowerB;
            loC[i] = m.lowerC;
        }
    }
    // Mode 0 sounds through its low-pass output when the fundamental is a low-pass.
    const Mask4 lowPassLane = {lowpassFundamental ? -1 : 0, 0, 0, 0};
    const Float4 denormalGuard = Splat4(1e-22f);
    alignas(16) float product[kPadded];
    float* y = output.BeginWrite(n);
    for (size_t j = 0; j < n; ++j) {
        const Float4 xj = Splat4(x[j]);
        const Float4 fj = Splat4(float(j));
        for (size_t q = 0; q < groups; ++q) {
            const size_t i = 4 * q;
            const Float4 S1 = Load4(s1 + i), S2 = Load4(s2 + i);
            const Float4 d1 = Load4(hg + i) * (xj - Load4(kg + i) * S1 - S2);
            Float4 b = S1 + d1;
            if constexpr (Limited) {
                const Mask4 above = b > Load4(upT + i), below = b < Load4(loT + i);
                if (Any4(above | below)) {   // the bends are rare: their divisions only then
                    const Float4 upper = Load4(upA + i) / (Load4(upB + i) - b) + Load4(upC + i);
                    const Float4 lower = Load4(loA + i) / (Load4(loB + i) - b) + Load4(loC + i);
                    b = Select4(above, upper, Select4(below, lower, b));
                }
            }
            const Float4 d2 = Load4(g + i) * b;
            const Float4 lp = S2 + denormalGuard + d2;
            Store4(s1 + i, d1 + b);
            Store4(s2 + i, d2 + lp);
            const Float4 v = q == 0 ? Select4(lowPassLane, lp, b) : b;
            Store4(product + i, v * (Load4(amp + i) + fj * Load4(ampStep + i)));
        }
        float sum = product[0];
        for (size_t i = 1; i < M; ++i) sum = sum + product[i];
        y[j] = M > 0 ? sum : 0.0f;
    }
    for (size_t i = 0; i < M; ++i) {
        modes[i].s1 = s1[i];
        modes[i].s2 = s2[i];
        previousAmplitude[i] = amplitude[i];
    }

    const float outStep = (outNow - outStart) / float(n);
    for (size_t j = 0; j < n; ++j) y[j] *= outStart + float(j) * outStep;
}

}  // namespace qc4
