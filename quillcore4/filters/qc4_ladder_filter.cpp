#include "quillcore4/filters/qc4_ladder_filter.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <new>

#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"
#include "quillcore4/filters/qc4_ladder_morph.h"

namespace qc4 {

using ladder::MorphAt;
using ladder::MorphWeights;

namespace {

constexpr uint64_t kLehmerModulus = 4294967291u;
constexpr uint64_t kLehmerMultiplier = 279470273u;

// The multiplier's powers 1 .. kMaxBlockSize: sample i of a block is the state before it times
// power i + 1, so every sample's state is one product away from the block's first (no chain of
// products from sample to sample). For each four samples, lanes a hold the powers of samples 0
// and 2, lanes b those of samples 1 and 3, one power in the low word of each 64-bit lane.
struct NoisePowers {
    alignas(16) uint64_t a[kMaxBlockSize / 4][2];
    alignas(16) uint64_t b[kMaxBlockSize / 4][2];
};
constexpr NoisePowers MakeNoisePowers() {
    NoisePowers t{};
    uint64_t power = 1;
    for (size_t i = 0; i < kMaxBlockSize; ++i) {
        power = power * kLehmerMultiplier % kLehmerModulus;
        uint64_t* four = i % 2 == 0 ? t.a[i / 4] : t.b[i / 4];
        four[(i % 4) / 2] = power;
    }
    return t;
}
constexpr NoisePowers kNoisePowers = MakeNoisePowers();
static_assert(kMaxBlockSize % 4 == 0, "the powers come in fours");

constexpr float kNoiseScale = 5.9604643e-13f;
// The drive knob's top: a drive modulated past it drives no harder.
constexpr float kDriveTop = 10.0f;
// The FM input's smoothing low-pass corner, 10 kHz, as 2 pi f: its pole is exp(-w / rate).
constexpr float kFmSmoothingRadians = 62831.855f;
// The cutoff's top, 20 kHz, as pi f: its coefficient is 2 tan(pi f / rate). The same float as
// kFmSmoothingRadians only because 2 x 10 kHz is 20 kHz; either may change alone.
constexpr float kPiTimesTopCutoff = 62831.855f;
// The noise floor's sample for a Lehmer state: its low 24 bits, scaled far below the signal.
inline float NoiseSample(uint32_t state) { return float(state & 0xFFFFFFu) * kNoiseScale; }

// Four products (a: samples 0 and 2, b: samples 1 and 3, one in each 64-bit lane) modulo the
// Lehmer prime 2^32 - 5, exactly, as four 32-bit states in sample order. 2^32 is 5 modulo the
// prime: one fold of each product's high word leaves a high word of at most 5, and the second
// fold is done on 32-bit words four at a time, where a carry out of the word (worth 2^32, that
// is 5) or a sum at or past the prime both come to adding 5 modulo 2^32.
inline __m128i LehmerFour(__m128i a, __m128i b) {
    const __m128i low32 = _mm_set1_epi64x(0xFFFFFFFFll);
    auto fold = [&](__m128i v) {
        const __m128i hi = _mm_srli_epi64(v, 32);
        return _mm_add_epi64(_mm_and_si128(v, low32), _mm_add_epi64(hi, _mm_slli_epi64(hi, 2)));
    };
    const __m128 fa = _mm_castsi128_ps(fold(a)), fb = _mm_castsi128_ps(fold(b));
    // Low and high words in the order (a0, a1, b0, b1): samples 0, 2, 1, 3.
    const __m128i lo = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i hi = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i sum = _mm_add_epi32(lo, _mm_add_epi32(hi, _mm_slli_epi32(hi, 2)));
    // Unsigned comparisons as signed ones with the top bits flipped.
    const __m128i top = _mm_set1_epi32(int32_t(0x80000000u));
    const __m128i sumFlipped = _mm_xor_si128(sum, top);
    const __m128i carried = _mm_cmpgt_epi32(_mm_xor_si128(lo, top), sumFlipped);
    const __m128i pastPrime = _mm_cmpgt_epi32(sumFlipped, _mm_set1_epi32(int32_t(0xFFFFFFFAu ^ 0x80000000u)));
    const __m128i r = _mm_add_epi32(sum, _mm_and_si128(_mm_or_si128(carried, pastPrime), _mm_set1_epi32(5)));
    return _mm_shuffle_epi32(r, _MM_SHUFFLE(3, 1, 2, 0));
}

// What a block reads from an audio input, from one walk along its chain: the samples (one
// value when stride is 0), as GetSamples and ReadsSingleValue give them, and whether its first n
// samples are known to be +0 (hybrid::IsKnownZeroBlock).
struct InputView {
    const float* samples;
    size_t stride;
    bool knownZero;
};
inline InputView ViewOf(const InputBuffer& input, size_t n) {
    const InputBuffer* b = input.Last();
    if (b->variableInput) return {b->variableInput->Last()->source, 0, false};
    const size_t stride = b->variableSource ? 0 : 1;
    if (b->direct) return {b->direct, stride, false};
    const OutputBuffer* source = b->currentSource->Last();
    return {source->samples, stride, source->knownZeroFrames >= n};
}

// The one-pole coefficient at the cutoff moved by the given octaves of FM, within [gMin, gMax].
inline float CutoffCoefficient(float octaves, float gc, float gMin, float gMax) {
    float g = octaves == 0.0f ? gc : std::exp2(octaves) * gc;
    if (g < gMin)
        g = gMin;
    else if (!(g <= gMax))
        g = gMax;
    return g;
}

// The first stage's saturation of its input: a cubic inside +-1.5, where it meets the rails.
[[gnu::always_inline]] inline float SaturatedFirstStage(float x1) {
    if (std::fabs(x1) < 1.5f) {
        const float x1s = x1 * x1;
        return x1 * -0.14814815f * x1s + x1;
    }
    return x1 < 0.0f ? -1.0f : 1.0f;
}

}  // namespace

uint32_t LadderFilter::NoiseMultiplier(size_t steps) {
    uint64_t result = 1, base = kLehmerMultiplier;
    for (size_t e = steps; e; e >>= 1) {
        if (e & 1) result = result * base % kLehmerModulus;
        base = base * base % kLehmerModulus;
    }
    return uint32_t(result);
}

void LadderFilter::ReduceNoiseProducts(const uint64_t products[4], uint32_t states[4]) {
    const __m128i a = _mm_set_epi64x(int64_t(products[2]), int64_t(products[0]));
    const __m128i b = _mm_set_epi64x(int64_t(products[3]), int64_t(products[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states), LehmerFour(a, b));
}

void LadderFilter::SkipBlock(size_t n) {
    SkipNoiseAndLed(n);
    // Every control is read as Process reads it, so that ramps resume from this block's values.
    for (InputVar* v = FirstParameter(); v; v = v->next) v->Read();
}

void LadderFilter::SkipBlockBeside(const LadderFilter& sibling, size_t n) {
    SkipNoiseAndLed(n);
    // Both lists were built by the same constructor, so they name the controls in one order. A
    // control forwarded where the sibling's is reads the value the sibling's read just took
    // (each read takes the source's value and clears the mark), without walking the chain.
    const InputVar* w = sibling.FirstParameter();
    for (InputVar* v = FirstParameter(); v; v = v->next) {
        if (w && v->forward && v->forward == w->forward) {
            v->lastValue = w->lastValue;
            v->changedMark = w->changedMark;
        } else {
            v->Read();
        }
        if (w) w = w->next;
    }
}

void LadderFilter::SkipNoiseAndLed(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    if (n != skipSteps_) {
        skipSteps_ = n;
        skipMultiplier_ = NoiseMultiplier(n);
    }
    noise = uint32_t(uint64_t(noise) * skipMultiplier_ % kLehmerModulus);
    clipLed.Set(0.0f);
}

void LadderFilter::TakeMemoryOf(const LadderFilter& other) {
    s1 = other.s1;
    s2 = other.s2;
    s3 = other.s3;
    s4 = other.s4;
    y = other.y;
    fmZ = other.fmZ;
}

LadderFilter::LadderFilter(float sampleRate) : ModuleBase(sampleRate) {
    clipLed.decay = 0.996f;
    noise = NoiseSeed(uint64_t(reinterpret_cast<uintptr_t>(this)));
    OnSampleRateChanged();
}

uint32_t LadderFilter::NoiseSeed(uint64_t address) {
    const uint64_t s = uint32_t(address);
    if (s != 0 && s < kLehmerModulus) return uint32_t(s);
    return uint32_t(s % (kLehmerModulus - 1) + 1);
}

float LadderFilter::FoldSlope(float p) {
    if (p >= 0.0f && p <= 3.0f) return p;
    if (!std::isfinite(p)) return 3.0f;
    // Exact for every finite input, so it matches stepwise folding wherever that terminates.
    const float r = std::fmod(std::fabs(p), 6.0f);
    return r > 3.0f ? 6.0f - r : r;
}

float LadderFilter::CutoffCeiling(float sampleRate) {
    const float limit = 0.49f * sampleRate;
    return limit < 20000.0f ? limit : 20000.0f;
}

void LadderFilter::OnSampleRateChanged() {
    // The cutoff coefficient depends on the rate and the cutoff ceiling.
    cutoffCoefficient_.Forget();
    controlsValid_ = false;
    const float fs = sampleRate_;
    if (0.45f * fs >= 10000.0f) {
        fmB = std::exp(-kFmSmoothingRadians / fs);
        fmCb = 1.0f - fmB;
    } else {
        fmB = 0.0f;
        fmCb = 1.0f;
    }
    fmZ = 0.0f;
    fcMax_ = CutoffCeiling(fs);
    gMin_ = 2.0f * std::tan(0.31415927f / fs);
    // Below about 41 kHz 20 kHz is too close to (or past) half the rate for a valid coefficient.
    if (fcMax_ < 20000.0f)
        gMax_ = 2.0f * std::tan(3.1415927f * fcMax_ / fs);
    else
        gMax_ = 2.0f * std::tan(kPiTimesTopCutoff / fs);
    gBounded_ = gMin_ > 0.0f && gMin_ <= 1e8f && gMax_ > 0.0f && gMax_ <= 1e8f;
}

void LadderFilter::ClearState() {
    s1 = s2 = s3 = s4 = 0.0f;
    y = 0.0f;
    fmZ = 0.0f;
}

bool LadderFilter::FmHoldsStill(const float* m, size_t stride, size_t n) const {
    if (n == 0) return false;
    const uint32_t first = FloatBits(m[0]);
    if (stride != 0) {
        // Bit patterns compared four at a time: +0 and -0, or two NaNs, are different inputs here.
        const __m128i first4 = _mm_set1_epi32(int32_t(first));
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, first4)) != 0xFFFF) return false;
        }
        for (; i < n; ++i)
            if (FloatBits(m[i]) != first) return false;
    }
    // The smoothing is a function of z and m alone: one step that keeps z's bits keeps them all block.
    const float z = fmCb * m[0] + fmB * fmZ + 1e-22f;
    return FloatBits(z) == FloatBits(fmZ);
}

void LadderFilter::FormInputs(const SampleSettings& q, size_t n, float* u) {
    if (n == 0) return;
    const float* x = q.x;
    const float G0 = q.G;
    // A gain whose step keeps its bits is one value all block: the whole fours of samples take
    // it four at a time, each lane rounding as the one-sample form, as their noise is formed.
    const size_t whole = q.xStride == 1 && FloatBits(G0 + q.GStep) == FloatBits(G0) ? n & ~size_t(3) : 0;
    const __m128 gain = _mm_set1_ps(G0);
    const __m128 scale = _mm_set1_ps(S);
    // Each sample's state from the block's first by one product with its power of the
    // multiplier (exact modulo the prime, as the sample-by-sample steps are), four at a time.
    const __m128i seed = _mm_set1_epi64x(int64_t(noise));
    const __m128i low24 = _mm_set1_epi32(0xFFFFFF);
    const __m128 noiseScale = _mm_set1_ps(kNoiseScale);
    alignas(16) float nz[kMaxBlockSize + 4];
    __m128i states = _mm_setzero_si128();
    const auto noiseFour = [&](size_t i) {
        const __m128i* powersA = reinterpret_cast<const __m128i*>(kNoisePowers.a[i / 4]);
        const __m128i* powersB = reinterpret_cast<const __m128i*>(kNoisePowers.b[i / 4]);
        states = LehmerFour(_mm_mul_epu32(seed, _mm_load_si128(powersA)), _mm_mul_epu32(seed, _mm_load_si128(powersB)));
        return _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(states, low24)), noiseScale);
    };
    // The whole fours first, then the noise of the rest (the last four may run past n).
    size_t i = 0;
    for (; i < whole; i += 4)
        _mm_storeu_ps(u + i, _mm_div_ps(_mm_add_ps(noiseFour(i), _mm_mul_ps(_mm_loadu_ps(x + i), gain)), scale));
    for (; i < n; i += 4) _mm_store_ps(nz + i, noiseFour(i));
    alignas(16) uint32_t last[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), states);
    noise = last[(n - 1) & 3];

    // After the four-lane part the gain still holds G0, so the rest steps on from there.
    float G = G0;
    for (size_t j = whole; j < n; ++j) {
        u[j] = (nz[j] + x[j * q.xStride] * G) / S;
        G += q.GStep;
    }
}

template <bool FlatFeedback, bool SteadyFm, int StillBand>
float LadderFilter::RunSamples(const SampleSettings& q, size_t n) {
    // The idle voice's usual block has every shortcut at once: then no flag is tested per sample.
    constexpr bool kAllStill = StillBand >= 0;
    static_assert(!kAllStill || (FlatFeedback && SteadyFm), "all-still blocks are flat with steady FM");
    // Filter memory in locals: the output stores could otherwise alias it and hold up each sample.
    float t1s = s1, t2s = s2, t3s = s3, t4s = s4;
    uint32_t state = noise;
    float level = 0.0f;
    const float gMin = gMin_, gMax = gMax_, b = fmB, cb = fmCb, gc = q.gc, depth = q.depth, k = q.k, Sc = S;
    float z = fmZ;
    float yy = y;
    float G = q.G, o = q.o, p = q.p;
    const float* x = q.x;
    const float* m = q.m;
    const float* uPass = q.u;
    const int band = q.morphBand;
    const float wA = q.wA, wB = q.wB;
    const float gSteady = q.g, hSteady = q.h, dSteady = q.d;
    const float GStep = q.GStep, oStep = q.oStep, pStep = q.pStep;
    const size_t xs = q.xStride, ms = q.mStride;
    const bool straightNewton = FlatFeedback && q.straightNewton;
    const bool outputStill = q.outputStill;
    const float soStill = Sc * o;
    float* const yMorph = q.yMorph;
    float* const y24 = q.y24;
    float* const y18 = q.y18;
    float* const y12 = q.y12;
    float* const y6 = q.y6;
    // What the usual voice reads: the 24 dB output alone (one test a sample instead of five).
    const bool only24 = y24 && !yMorph && !y18 && !y12 && !y6;

    for (size_t i = 0; i < n; ++i) {
        float g, h, d;
        if (SteadyFm) {
            g = gSteady;
            h = hSteady;
            d = dSteady;
        } else {
            z = cb * m[i * ms] + b * z + 1e-22f;
            g = CutoffCoefficient(z * depth, gc, gMin, gMax);
            h = g / 2.0f;
            d = 1.0f + h;
        }

        float u;
        if (kAllStill || uPass) {
            u = uPass[i];
        } else {
            state = uint32_t(uint64_t(state) * kLehmerMultiplier % kLehmerModulus);
            u = (NoiseSample(state) + x[i * xs] * G) / Sc;
            G += GStep;
        }

        const float h4 = h * h * h * h;
        const float d4 = d * d * d * d;
        // Only the Newton step size depends on it, so it is formed once per sample.
        const float jScale = h4 * k / d4;

        float t1 = 0.0f, x2 = 0.0f, x3 = 0.0f, x4 = 0.0f, J = 0.0f;
        float prevStep = 0.0f;
        uint32_t feedbackBits = 0;
        int it = 0;
        if (kAllStill || straightNewton) {
            // The general loop's first two passes for a finite estimate, which is what no
            // feedback nearly always meets: the second pass sees a signed-zero product again, so
            // it keeps the stages and only confirms. Anything else goes on in the general loop
            // exactly where this leaves off.
            const float feedback0 = yy * k;
            if (feedback0 == 0.0f) {
                t1 = SaturatedFirstStage((u * h + t1s) / d);
                x2 = (t1 * h + t2s) / d;
                x3 = (x2 * h + t3s) / d;
                x4 = (x3 * h + t4s) / d;
                const float v0 = yy - x4;
                const float step0 = v0 != v0 ? v0 : -v0;
                yy += step0;
                it = 10;
                if (!(std::fabs(step0) <= 0.00001f)) {
                    const float feedback1 = yy * k;
                    if (feedback1 == 0.0f) {
                        // A finite estimate less finite stages (x4 is finite, or the first step
                        // would not have left the estimate finite): never NaN.
                        float step1 = -(yy - x4);
                        if ((step1 < 0.0f && step0 > 0.0f) || (step1 > 0.0f && step0 < 0.0f)) step1 *= 0.5f;
                        yy += step1;
                        if (!(std::fabs(step1) <= 0.00001f)) {
                            it = 2;
                            prevStep = step1;
                            feedbackBits = FloatBits(feedback1);
                        }
                    } else {
                        it = 1;
                        prevStep = step0;
                        feedbackBits = FloatBits(feedback0);
                    }
                }
            }
        }
        for (; it < 10; ++it) {
            // The stages see the estimate only through yy * k: while that product keeps its bits
            // (always when k is 0), another pass would repeat the last one exactly.
            const float feedback = yy * k;
            const uint32_t bits = FloatBits(feedback);
            if (it == 0 || bits != feedbackBits) {
                feedbackBits = bits;
                // With k at 0 a finite estimate arrives as a signed zero, and u - (+-0) differs
                // from u at most in the sign of a zero, which the saturation below does not pass
                // on (t1 of either zero is +0). Taking u on that (predicted) branch lets the next
                // samples' stages go ahead without waiting for this sample's Newton steps.
                const float x1 = (FlatFeedback && feedback == 0.0f) ? (u * h + t1s) / d
                                                                    : ((u - feedback) * h + t1s) / d;
                float qd;
                if (std::fabs(x1) < 1.5f) {
                    const float x1s = x1 * x1;
                    t1 = x1 * -0.14814815f * x1s + x1;
                    qd = x1s * -0.44444445f + 1.0f;
                } else {
                    t1 = x1 < 0.0f ? -1.0f : 1.0f;
                    qd = 0.0f;
                }
                x2 = (t1 * h + t2s) / d;
                x3 = (x2 * h + t3s) / d;
                x4 = (x3 * h + t4s) / d;
                J = qd * jScale;
            }
            const float v = yy - x4;
            float step;
            if (FlatFeedback)
                // J is +-0, so this divides by exactly -1: a negation, except that a NaN keeps its sign.
                step = v != v ? v : -v;
            else
                step = v / (-1.0f - J);
            // Opposite signs mean the iteration overshot: halve to stop it ringing.
            if (it > 0 && ((step < 0.0f && prevStep > 0.0f) || (step > 0.0f && prevStep < 0.0f))) step *= 0.5f;
            yy += step;
            prevStep = step;
            if (std::fabs(step) <= 0.00001f) break;
        }

        // As above: yy * k + t1 is t1 while the product is a signed zero (t1 is never -0).
        const float feedback = yy * k;
        if (FlatFeedback && feedback == 0.0f)
            t1s += g * (u - t1);
        else
            t1s += g * (u - (feedback + t1));
        t2s += g * (t1 - x2);
        t3s += g * (x2 - x3);
        t4s += g * (x3 - x4);

        float w;
        switch (kAllStill ? StillBand : band) {
            case 0: w = wA * t1 + wB * x2; break;
            case 1: w = wA * x2 + wB * x3; break;
            case 2: w = wA * x3 + wB * x4; break;
            default: {
                const MorphWeights mw = MorphAt(p);
                if (mw.band == 0)
                    w = mw.a * t1 + mw.b * x2;
                else if (mw.band == 1)
                    w = mw.a * x2 + mw.b * x3;
                else
                    w = mw.a * x3 + mw.b * x4;
                p += pStep;
            }
        }

        float so;
        if (kAllStill || outputStill) {
            so = soStill;
        } else {
            so = Sc * o;
            o += oStep;
        }
        if (kAllStill && only24) {
            y24[i] = so * yy;
        } else {
            if (yMorph) yMorph[i] = so * w;
            if (y24) y24[i] = so * yy;
            if (y18) y18[i] = so * x3;
            if (y12) y12[i] = so * x2;
            if (y6) y6[i] = so * t1;
        }

        const float aw = std::fabs(w);
        if (aw > level) level = aw;
    }

    s1 = t1s;
    s2 = t2s;
    s3 = t3s;
    s4 = t4s;
    if (!SteadyFm) fmZ = z;
    y = yy;
    if (!uPass) noise = state;
    return level;
}

// The four stage memories are four chains, the first stage's the longest: packed into one
// vector register (as the compiler would otherwise do with their four like updates) each
// stage's next sample would wait for the last stage's update.
#if defined(__GNUC__) && !defined(__clang__)
#define QC4_SEPARATE_CHAINS __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define QC4_SEPARATE_CHAINS
#endif

template <int StillBand>
[[gnu::noinline]] QC4_SEPARATE_CHAINS bool LadderFilter::RunStillSamples(const SampleSettings& q, size_t n, float& levelOut) {
    // RunSamples' all-still loop for a block whose samples all settle in two Newton steps.
    // While the estimate is finite (it enters each sample so when the samples before settled)
    // the feedback products are signed zeros and the stages never see it: a sample's stages
    // are formed first and its Newton steps two samples later, from the stored last stage. The
    // next samples' stage chains then need not queue behind each sample's long chain of four
    // divisions and Newton steps. A non-finite estimate at the start leaves the first sample
    // unsettled (its steps are NaN), so nothing formed here from it is kept.
    float t1s = s1, t2s = s2, t3s = s3, t4s = s4;
    float level = 0.0f;
    const float g = q.g, h = q.h, d = q.d, wA = q.wA, wB = q.wB;
    const float* const uPass = q.u;
    alignas(16) float last[kMaxBlockSize];
    const auto stages = [&](size_t i) __attribute__((always_inline)) {
        const float u = uPass[i];
        const float t1 = SaturatedFirstStage((u * h + t1s) / d);
        const float x2 = (t1 * h + t2s) / d;
        const float x3 = (x2 * h + t3s) / d;
        const float x4 = (x3 * h + t4s) / d;
        t1s += g * (u - t1);
        t2s += g * (t1 - x2);
        t3s += g * (x2 - x3);
        t4s += g * (x3 - x4);
        last[i] = x4;
        const float w =
            StillBand == 0 ? wA * t1 + wB * x2 : (StillBand == 1 ? wA * x2 + wB * x3 : wA * x3 + wB * x4);
        const float aw = std::fabs(w);
        if (aw > level) level = aw;
    };
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 tolerance = _mm_set_ss(0.00001f);
    const __m128 half = _mm_set_ss(0.5f);
    const __m128 so = _mm_set_ss(S * q.o);
    float* const y24 = q.y24;
    __m128 yy = _mm_set_ss(y);
    __m128 unsettled = _mm_setzero_ps();
    // The Newton steps in lane 0, every choice made by mask: whether the first step settles
    // the sample, or which way a second step this small goes, is a coin toss that a branch
    // would keep guessing wrong, each time throwing away the samples begun after it.
    const auto newton = [&](size_t i) __attribute__((always_inline)) {
        const __m128 x4 = _mm_load_ss(last + i);
        // The first step is -(yy - x4), and yy plus it is yy less the difference (a NaN
        // difference, whose sign the step keeps, leaves the second step NaN: unsettled).
        const __m128 v0 = _mm_sub_ss(yy, x4);
        const __m128 y1 = _mm_sub_ss(yy, v0);
        const __m128 settled0 = _mm_cmple_ss(_mm_andnot_ps(signBit, v0), tolerance);
        // The second step (a finite estimate less finite stages, where it counts), halved where
        // it overshot: its sign differs from the first's, that is (both negated) where yy - x4
        // changed sign. The first step is non-zero here, and halving a zero keeps its bits.
        const __m128 d1 = _mm_sub_ss(y1, x4);
        const __m128 step1 = _mm_xor_ps(d1, signBit);
        const __m128 overshot = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(_mm_xor_ps(d1, v0)), 31));
        const __m128 taken =
            _mm_or_ps(_mm_and_ps(overshot, _mm_mul_ss(step1, half)), _mm_andnot_ps(overshot, step1));
        const __m128 y2 = _mm_add_ss(y1, taken);
        // Not settled in two steps (or not finite): RunSamples takes the block instead.
        unsettled = _mm_or_ps(unsettled,
                              _mm_andnot_ps(settled0, _mm_cmpnle_ss(_mm_andnot_ps(signBit, taken), tolerance)));
        yy = _mm_or_ps(_mm_and_ps(settled0, y1), _mm_andnot_ps(settled0, y2));
        _mm_store_ss(y24 + i, _mm_mul_ss(so, yy));
    };
    // How many samples a sample's Newton steps come after its stages.
    constexpr size_t kLag = 2;
    size_t i = 0;
    for (; i < n && i < kLag; ++i) stages(i);
    for (; i < n; ++i) {
        stages(i);
        newton(i - kLag);
    }
    for (size_t j = n > kLag ? n - kLag : 0; j < n; ++j) newton(j);
    if (_mm_movemask_ps(unsettled) & 1) return false;
    s1 = t1s;
    s2 = t2s;
    s3 = t3s;
    s4 = t4s;
    y = _mm_cvtss_f32(yy);
    levelOut = level;
    return true;
}

template <int StillBand>
float LadderFilter::RunStill(const SampleSettings& q, size_t n) {
    const bool only24 = q.y24 && !q.yMorph && !q.y18 && !q.y12 && !q.y6;
    float level = 0.0f;
    if (only24 && RunStillSamples<StillBand>(q, n, level)) return level;
    return RunSamples<true, true, StillBand>(q, n);
}

[[gnu::noinline]] void LadderFilter::WorkOutControls(size_t n, float c, float e, float slopePrev, float slopeCur, float amount,
                                                   float ogPrev, float ogCur, float drvPrev, float drvCur, float igPrev, float igCur) {
    const float fs = sampleRate_;
    const float fn = float(n);
    ControlSettings& cs = controls_;

    cs.gc = Recall(cutoffCoefficient_, c, [this, fs](float cv) {
        float fc = kMiddleC * std::exp2(cv);
        if (!(fc <= fcMax_)) fc = fcMax_;
        if (fc < 0.1f) fc = 0.1f;
        return 2.0f * std::tan(3.1415927f * fc / fs);
    });

    float k0 = e * 0.4f;
    if (k0 > 4.3f) k0 = 4.3f;
    if (!(k0 >= 0.0f)) k0 = 0.0f;

    cs.p = 0.3f * slopePrev;
    cs.pStep = (0.3f * slopeCur - 0.3f * slopePrev) / fn;

    float a = 0.1f * amount;
    if (!(a >= 0.0f)) a = 0.0f;

    // Gains modulated past the knobs' tops add no more (past them the filter's state locks onto
    // a rail). The output gain is limited where it is worked out, so a recalled one costs nothing.
    const auto outputExp2 = [](float v) { return std::exp2(outputchain::AtMost(v, outputchain::kTenfoldOctaves)); };
    cs.o = Recall(outputFrom_, ogPrev, outputExp2);
    cs.oStep = (Recall(outputTo_, ogCur, outputExp2) - cs.o) / fn;

    // The drive and the input gain held at their tops, as a ramped read at most the top gives.
    if (!(drvPrev <= kDriveTop)) drvPrev = kDriveTop;
    drvCur = drvCur <= kDriveTop ? drvCur : kDriveTop;
    if (!(igPrev <= outputchain::kTenfoldOctaves)) igPrev = outputchain::kTenfoldOctaves;
    igCur = igCur <= outputchain::kTenfoldOctaves ? igCur : outputchain::kTenfoldOctaves;
    const auto exp2 = [](float v) { return std::exp2(v); };
    cs.G = Recall(gainFrom_, igPrev + drvPrev * K, exp2);
    cs.GStep = (Recall(gainTo_, igCur + drvCur * K, exp2) - cs.G) / fn;

    const float r = 5.0f - c;
    const float depthScale = r < 2.0f ? 0.4f : (r < 5.0f ? r : 5.0f) * 0.2f;
    cs.depth = depthScale * a;

    float kMax;
    if (c <= 3.2563524f)
        kMax = 4.3f;
    else if (c < 5.2563524f)
        kMax = 4.772171f - 0.14499998f * c;
    else
        kMax = 4.01f;
    cs.k = k0 < kMax ? k0 : kMax;

    // A ramp whose step keeps its bits holds them all block.
    cs.morphBand = -1;
    cs.wA = cs.wB = 0.0f;
    if (FloatBits(cs.p + cs.pStep) == FloatBits(cs.p)) {
        const MorphWeights mw = MorphAt(cs.p);
        cs.morphBand = mw.band;
        cs.wA = mw.a;
        cs.wB = mw.b;
    }
    cs.outputStill = FloatBits(cs.o + cs.oStep) == FloatBits(cs.o);
}

[[gnu::always_inline]] inline void LadderFilter::PlanBlock(size_t n, BlockPlan& plan, float* u) {
    // Every control is read each block (the reads move the ramps on); what the block makes of
    // the readings is worked out again only when one of them, or the block size, changed bits.
    const float c = cutoff.Read();
    const float e = emphasis.Read();
    float slopePrev;
    const float slopeCur = outputchain::ReadRamped(slope, slopePrev);
    const float amount = fmAmount.Read();
    float ogPrev;
    const float ogCur = outputchain::ReadRamped(outputGain, ogPrev);
    float drvPrev, igPrev;
    const float drvCur = outputchain::ReadRamped(drive, drvPrev);
    const float igCur = outputchain::ReadRamped(inputGain, igPrev);
    const ControlKey key{{reinterpret_cast<Mask4>(Float4{c, e, slopePrev, slopeCur}),
                          reinterpret_cast<Mask4>(Float4{amount, ogPrev, ogCur, drvPrev}),
                          reinterpret_cast<Mask4>(Float4{drvCur, igPrev, igCur, K})},
                         uint32_t(n)};
    if (!shortcutRecallKnobs || !controlsValid_ || !(key == controlsKey_)) {
        controlsKey_ = key;
        controlsValid_ = true;
        WorkOutControls(n, c, e, slopePrev, slopeCur, amount, ogPrev, ogCur, drvPrev, drvCur, igPrev, igCur);
    }
    const ControlSettings& cs = controls_;

    SampleSettings& q = plan.q;
    // Each output is the stage state scaled, with nothing carried from block to block: one that
    // nobody reads (nor the channel copying it) is not written, and a reader that comes gets
    // the right samples from its first block.
    // IsRead without its branches: the readers of both kinds in one test.
    const auto reads = [](const OutputBuffer& out, unsigned bit) {
        const OutputBuffer* b = out.Last();
        return (b->readers | b->valueReaders) != 0 ? bit : 0u;
    };
    const LadderFilter* c2 = copiedBy;
    const unsigned copyRead = c2 ? reads(c2->outMorph, 1u) | reads(c2->out24, 2u) | reads(c2->out18, 4u) |
                                       reads(c2->out12, 8u) | reads(c2->out6, 16u)
                                 : 0u;
    copyReaders_ = copyRead;
    const unsigned written =
        copyRead | reads(outMorph, 1u) | reads(out24, 2u) | reads(out18, 4u) | reads(out12, 8u) | reads(out6, 16u);
    q.yMorph = written & 1u ? outMorph.BeginWrite(n) : nullptr;
    q.y24 = written & 2u ? out24.BeginWrite(n) : nullptr;
    q.y18 = written & 4u ? out18.BeginWrite(n) : nullptr;
    q.y12 = written & 8u ? out12.BeginWrite(n) : nullptr;
    q.y6 = written & 16u ? out6.BeginWrite(n) : nullptr;
    q.outputs = written;
    const InputView signal = ViewOf(in, n), modulation = ViewOf(fm, n);
    q.x = signal.samples;
    q.xStride = signal.stride;
    q.m = modulation.samples;
    q.mStride = modulation.stride;
    q.gc = cs.gc;
    q.depth = cs.depth;
    q.k = cs.k;
    q.G = cs.G;
    q.GStep = cs.GStep;
    q.o = cs.o;
    q.oStep = cs.oStep;
    q.p = cs.p;
    q.pStep = cs.pStep;
    if (shortcutInputPass) {
        FormInputs(q, n, u);
        q.u = u;
    }
    // An unwired FM input reads a block known to hold +0 throughout: its first sample stands
    // for all of them, so the samples need no comparing.
    const bool steadyFm =
        shortcutSteadyFm && FmHoldsStill(q.m, modulation.knownZero ? 0 : q.mStride, n);
    if (steadyFm) {
        q.g = CutoffCoefficient(fmZ * cs.depth, cs.gc, gMin_, gMax_);
        q.h = q.g / 2.0f;
        q.d = 1.0f + q.h;
    }
    if (shortcutStillRamps) {
        q.morphBand = cs.morphBand;
        q.wA = cs.wA;
        q.wB = cs.wB;
        q.outputStill = cs.outputStill;
    }
    // No feedback: g is gMin, gMax or between them, so with both in (0, 1e8] (at every rate) h^4
    // and d^4 are finite and d is at least 1: the Newton scale J = q h^4 k / d^4 is a signed zero.
    const bool flat = cs.k == 0.0f && gBounded_ && shortcutFlatFeedback;
    q.straightNewton = shortcutStraightNewton;
    plan.flat = flat;
    plan.steadyFm = steadyFm;
}

[[gnu::always_inline]] inline float LadderFilter::RunPlanned(const BlockPlan& plan, size_t n) {
    const SampleSettings& q = plan.q;
    const bool flat = plan.flat, steadyFm = plan.steadyFm;
    float level;
    const bool allStill = flat && steadyFm && q.u && q.straightNewton && q.outputStill;
    if (allStill && q.morphBand == 0)
        level = RunStill<0>(q, n);
    else if (allStill && q.morphBand == 1)
        level = RunStill<1>(q, n);
    else if (allStill && q.morphBand == 2)
        level = RunStill<2>(q, n);
    else if (flat)
        level = steadyFm ? RunSamples<true, true, -1>(q, n) : RunSamples<true, false, -1>(q, n);
    else
        level = steadyFm ? RunSamples<false, true, -1>(q, n) : RunSamples<false, false, -1>(q, n);
    return level;
}

[[gnu::always_inline]] inline void LadderFilter::FinishBlock(float level) {
    level = level * 25.0f - 12.5f;
    if (!(level >= 0.0f)) level = 0.0f;
    if (level > 10.0f) level = 10.0f;
    clipLed.Set(level);
}

void LadderFilter::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    BlockPlan plan;
    alignas(16) float u[kMaxBlockSize];
    PlanBlock(n, plan, u);
    FinishBlock(RunPlanned(plan, n));
}

void LadderFilter::ProcessLanes(LadderFilter* const* filters, size_t count, size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    constexpr size_t kGroup = 8;
    // Each slot is set up when a block is planned into it, not all of them on every call.
    union Slots {
        Slots() {}
        BlockPlan plan[kGroup];
    } slots;
    BlockPlan* const plans = slots.plan;
    alignas(16) float u[kGroup][kMaxBlockSize];
    LadderFilter* group[kGroup];
    const BlockPlan* groupPlans[kGroup];
    size_t grouped = 0;
    const auto allFlat = [&](size_t from, size_t to) {
        for (size_t l = from; l < to; ++l)
            if (!plans[l].flat) return false;
        return true;
    };
    const auto runGroup = [&]() {
        if (grouped == 1) {
            // A lone block gains nothing from lanes.
            group[0]->FinishBlock(group[0]->RunPlanned(plans[0], n));
        } else if (grouped > 1) {
            const bool flatA = allFlat(0, grouped < 4 ? grouped : 4);
            const bool flatB = grouped <= 4 || allFlat(4, grouped);
            float level[kGroup];
            if (flatA && flatB)
                RunLanes<true, true>(group, groupPlans, grouped, n, level);
            else if (flatA)
                RunLanes<true, false>(group, groupPlans, grouped, n, level);
            else if (flatB)
                RunLanes<false, true>(group, groupPlans, grouped, n, level);
            else
                RunLanes<false, false>(group, groupPlans, grouped, n, level);
            for (size_t l = 0; l < grouped; ++l) group[l]->FinishBlock(level[l]);
        }
        grouped = 0;
    };
    for (size_t i = 0; i < count; ++i) {
        LadderFilter* f = filters[i];
        // Every member has its initializer: default initialization sets them without first
        // clearing the whole slot.
        BlockPlan& plan = *new (&plans[grouped]) BlockPlan;
        f->PlanBlock(n, plan, u[grouped]);
        if (!Laneable(plan)) {
            // Moving FM calls exp2 on every sample: such a block keeps the one-channel loop.
            f->FinishBlock(f->RunPlanned(plan, n));
            continue;
        }
        group[grouped] = f;
        groupPlans[grouped] = &plan;
        if (++grouped == kGroup) runGroup();
    }
    runGroup();
}

}  // namespace qc4
