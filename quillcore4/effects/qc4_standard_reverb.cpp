#include "quillcore4/effects/qc4_standard_reverb.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "quillcore4/blocks/qc4_block_choice.h"
#include "quillcore4/blocks/qc4_bypass_ramp.h"
#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_idle_block_gate.h"
#include "quillcore4/blocks/qc4_known_silence.h"
#include "quillcore4/blocks/qc4_middle_c.h"

namespace qc4 {

namespace {

constexpr int kPrimeLimit = 200000;
constexpr int kPrimeCount = 17984;

struct PrimeSieve {
    bool composite[kPrimeLimit] = {};
};

// Built by the compiler, so the audio thread never waits for a first-use initialisation.
constexpr std::array<int, kPrimeCount> MakePrimeTable() {
    PrimeSieve sieve{};
    for (int i = 2; i * i < kPrimeLimit; ++i)
        if (!sieve.composite[i])
            for (int j = i * i; j < kPrimeLimit; j += i) sieve.composite[j] = true;
    std::array<int, kPrimeCount> table{};
    int k = 0;
    for (int i = 2; i < kPrimeLimit; ++i)
        if (!sieve.composite[i]) table[k++] = i;   // more primes than slots fails to compile
    return table;
}

constexpr std::array<int, kPrimeCount> kPrimes = MakePrimeTable();
static_assert(kPrimes[0] == 2 && kPrimes[kPrimeCount - 1] == 199999, "prime table");

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Powers are taken in double precision and rounded to single.
float Pow(float base, float exponent) { return float(std::pow(double(base), double(exponent))); }
float Pow2(float exponent) { return float(std::pow(2.0, double(exponent))); }

// Start and end of a parameter's linear ramp across this block; the input is read.
void TakeRamp(InputVar& v, float& start, float& end) {
    const float previous = v.lastValue;
    const bool flagged = v.changedMark != 0.0f;
    end = v.Read();
    const bool wasUnconnected = previous <= -90000.0f && !(end <= -90000.0f);
    start = (flagged || wasUnconnected) ? end : previous;
}

// Truncating conversion of a length request, kept inside int range.
int LengthRequest(float samples) {
    if (!(samples > 0.0f)) return 0;
    if (samples > 1.0e9f) return 1000000000;
    return int(samples);
}

// Linear read at a fractional offset from a base index.
float ReadAt(const StampedDelayLine& line, uint32_t base, float offset) {
    const float whole = std::trunc(offset);
    const float fraction = offset - whole;
    const uint64_t i = uint64_t(int64_t(base) + int64_t(whole));
    const float a = line.Read(i);
    const float b = line.Read(i + 1);
    return a + fraction * (b - a);
}

// The four lanes of v, each replaced by 0 when its magnitude is below floor (NaN stays): FLT_MIN
// takes numbers below the normal range as zero, 0 keeps every value.
Float4 FlushBelow4(Float4 v, float floor) {
    const Float4 magnitude = reinterpret_cast<Float4>(reinterpret_cast<Mask4>(v) & 0x7fffffff);
    return Select4(magnitude < floor, Splat4(0.0f), v);
}

// True when the four lanes of a and b have the same bits.
bool SameBits4(Float4 a, Float4 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Each product rounded to single precision, as the reflection levels were tuned.
float ScaleTwice(float v, double factor) {
    const float once = float(double(v) * factor);
    return float(double(once) * factor);
}

// ScaleTwice on four lanes, each rounded as the one-value form rounds it.
typedef double Double4 __attribute__((vector_size(32)));
Float4 ScaleTwice4(Float4 v, double factor) {
    const Double4 f = {factor, factor, factor, factor};
    const Float4 once = __builtin_convertvector(__builtin_convertvector(v, Double4) * f, Float4);
    return __builtin_convertvector(__builtin_convertvector(once, Double4) * f, Float4);
}

}  // namespace

int TryToFindFirstPrimeBelowOrEqual(int v) {
    const int* first = kPrimes.data();
    const int* last = first + kPrimeCount;
    const int* above = std::upper_bound(first, last, v);
    if (above == last) {
        if (v > kPrimes[kPrimeCount - 1])
            std::fprintf(stderr,
                         "Warning: called TryToFindFirstPrimeBelowOrEqual with a value larger than the maximum "
                         "prime in the lookup table: %d\n",
                         v);
        return kPrimes[kPrimeCount - 1];
    }
    if (above == first) return kPrimes[0];
    return *(above - 1);
}

StandardReverb::StandardReverb(float sampleRate) : ModuleBase(sampleRate) {
    StandardReverb::OnSampleRateChanged();
}

size_t StandardReverb::LineSizeAt(float sampleRate) {
    const float m = std::floor(sampleRate * 0.19668934f + 0.5f);
    const size_t need = m > 0.0f ? size_t(m) : 0;
    size_t n = 1;
    while (n < need) n <<= 1;
    return n;
}

void StandardReverb::OnSampleRateChanged() {
    const size_t n = LineSizeAt(sampleRate_);
    // A rate within the same power of two keeps the memory (Clear empties it just as well):
    // fresh lines would cost the rate change every engine start makes a page fault per 4 KiB.
    for (StampedDelayLine& line : history_)
        if (line.Size() != n) line.Resize(n);
    for (StampedDelayLine& line : lines_)
        if (line.Size() != n) line.Resize(n);
    mask_ = lines_[0].mask;
    Clear();
}

void StandardReverb::Clear() {
    for (StampedDelayLine& line : history_) line.Clear();
    for (StampedDelayLine& line : lines_) line.Clear();
    historyRun_ = history_[0].Size();   // an emptied history reads +0 everywhere
    historyBits_[0] = historyBits_[1] = 0;
    networkRun_ = 0;
    historyWritten_ = 0;
    freeze.Thaw();
}

void StandardReverb::UpdateDelayLengths() {
    float v = inSize.Read();
    if (!(v >= -16777216.0f)) v = -16777216.0f;   // NaN as well
    if (v > 16777216.0f) v = 16777216.0f;
    int index = int(std::round(v));
    index = index < 0 ? 0 : (index > 3 ? 3 : index);
    static const float kScales[4] = {0.65f, 1.0f, 1.5f, 2.0f};
    const float s = kScales[index];
    sizeScale_ = s;

    const float rate = sampleRate_;
    auto scaled = [&](float c) { return TryToFindFirstPrimeBelowOrEqual(LengthRequest(c * rate * s)); };
    auto fixed = [&](float c) { return TryToFindFirstPrimeBelowOrEqual(LengthRequest(c * rate)); };
    early_[0] = scaled(0.012993197f);
    early_[1] = scaled(0.021020407f);
    lineLength_[0] = scaled(0.058480725f);
    lineLength_[1] = scaled(0.06952381f);
    lineLength_[2] = scaled(0.08269841f);
    lineLength_[3] = scaled(0.09834467f);
    allpassLength_[0] = fixed(0.0058276644f);
    allpassLength_[1] = fixed(0.0076643988f);
    allpassLength_[2] = fixed(0.01430839f);
    allpassLength_[3] = fixed(0.020022675f);

    const uint32_t mask = uint32_t(mask_);
    write_ = uint32_t(early_[1]) & mask;
    earlyBase_[0] = uint32_t(early_[1] - early_[0]) & mask;
    earlyBase_[1] = 0;
    for (int i = 0; i < 4; ++i) {
        lineWrite_[i] = uint32_t(lineLength_[i]) & mask;
        allpassTap_[i] = uint32_t(lineLength_[i] - allpassLength_[i]) & mask;
        lowCutIn_[i] = 0.0f;
        lowCutOut_[i] = 0.0f;
        damp_[i] = 0.0f;
    }
    lineRead_ = 0;
    networkRun_ = 0;   // the writes start over elsewhere
    historyWritten_ = 0;
    longestLine_ = 0;
    twoPassReach_ = kMaxBlockSize;
    for (int i = 0; i < 4; ++i) {
        longestLine_ = std::max(longestLine_, lineLength_[i]);
        const int gap = lineLength_[i] - allpassLength_[i];
        if (allpassLength_[i] < 4 || gap < 0) twoPassReach_ = 0;
        twoPassReach_ = std::min(twoPassReach_, size_t(std::max(gap, 0)));
    }
}

void StandardReverb::UpdateDecay() {
    const float d = inDecay.Read();
    float t60 = alternateDecayCurve_ ? 0.1f * Pow2(0.6643856f * d) : 0.4f * Pow2(0.33923173f * d);
    const float s = sizeScale_;
    t60 = t60 * (s * std::sqrt(s));
    t60_ = t60;

    const float rate = sampleRate_;
    for (int i = 0; i < 4; ++i) gain_[i] = Pow2(-9.965784f * float(lineLength_[i]) / (rate * t60));

    const float v = inHighFreqCutoff.Read();
    const float f = kMiddleC * Pow2(v);
    float r;
    if (f < 1.0f)
        r = 1.0f / 44100.0f;
    else
        r = std::min(std::max(0.499f * rate, 22000.0f), f) / 44100.0f;
    // Above 44.1 kHz (reached at rates over 88.2 kHz) the damping would take a negative base to a
    // fractional power: not a number. At r = 1 the lines are undamped already; stay there.
    if (r > 1.0f) r = 1.0f;

    for (int i = 0; i < 4; ++i) {
        const float u = Pow(gain_[i], (1.0f - r) / r);
        const float q = (1.0f - u) / (1.0f + u);
        const float c = Pow(q, 44100.0f / rate);
        dampATarget_[i] = (1.0f - c) * gain_[i];
        dampCTarget_[i] = c;
    }
}

void StandardReverb::UpdateLowCut() {
    const float v = inLowFreqCutoff.Read();
    lowCut_ = 1.0f / (Pow2(v) * 1622.0785f / sampleRate_ + 1.0f);
}

bool StandardReverb::NetworkReadsAheadOfWrites(size_t n) const {
    // The line's read meets the allpass writes Li - Di samples on (and the line writes Li on): not
    // within the block. The allpass reads meet the line writes Di samples on: not within a group
    // of four, which the second pass reads before it writes, in time order like the sample loop.
    // And no index wraps around its line within the block.
    const size_t slots = size_t(mask_) + 1;
    if (n > twoPassReach_ || size_t(longestLine_) >= lines_[0].Size() || lineRead_ + n > slots) return false;
    for (int i = 0; i < 4; ++i)
        if (lineWrite_[i] + n > slots || allpassTap_[i] + n > slots) return false;
    return true;
}

void StandardReverb::RunNetworkInTwoPasses(size_t n, float c, float floor, const Float4* reflections,
                                           const float* in) {
    // No index wraps within the block: each line's reads and writes are runs of slots.
    const float* read[4];
    float* tapped[4];
    float* written[4];
    for (int i = 0; i < 4; ++i) {
        float* line = lines_[i].samples.data();
        read[i] = line + lineRead_;
        tapped[i] = line + allpassTap_[i];
        written[i] = line + lineWrite_[i];
    }
    // Pass 1, sample by sample with the lines side by side: the low cut and the damping, which
    // read only what the lines held before the block. before[t] is the damping state sample t
    // starts from.
    Float4 before[kMaxBlockSize + 4];
    Float4 damp = Load4(damp_), lowCutIn = Load4(lowCutIn_), lowCutOut = Load4(lowCutOut_);
    const Float4 dampA = Load4(dampA_), dampC = Load4(dampC_);
    const float k = lowCut_;
    auto step = [&](size_t t, Float4 x) {
        before[t] = damp;
        const Float4 hp = FlushBelow4(k * (x - lowCutIn + lowCutOut), floor);
        damp = FlushBelow4(dampA * hp + dampC * damp, floor);
        lowCutIn = x;
        lowCutOut = hp;
    };
    size_t t = 0;
    for (; t + 4 <= n; t += 4) {
        // Four samples of each line, turned into each sample's four lines.
        Float4 x[4] = {Load4(read[0] + t), Load4(read[1] + t), Load4(read[2] + t), Load4(read[3] + t)};
        Transpose4(x[0], x[1], x[2], x[3]);
        for (size_t q = 0; q < 4; ++q) step(t + q, x[q]);
    }
    for (; t < n; ++t) step(t, Float4{read[0][t], read[1][t], read[2][t], read[3][t]});
    Store4(damp_, damp);
    Store4(lowCutIn_, lowCutIn);
    Store4(lowCutOut_, lowCutOut);

    // Pass 2, four samples at a time with each line's run of samples side by side: the allpass
    // and the line writes, each line's reads and writes in time order. Each lane is the
    // per-sample arithmetic of its sample and line.
    t = 0;
    for (; t + 4 <= n; t += 4) {
        Float4 col[4] = {before[t], before[t + 1], before[t + 2], before[t + 3]};
        Transpose4(col[0], col[1], col[2], col[3]);   // col[j]: line j's damping over the four samples
        Float4 refl[4] = {reflections[t], reflections[t + 1], reflections[t + 2], reflections[t + 3]};
        Transpose4(refl[0], refl[1], refl[2], refl[3]);   // refl[j]: line j's reflection, likewise
        const Float4 in4 = Load4(in + t);
        const Float4 h = -0.5f * (col[0] + col[1] + col[2] + col[3]);
        auto line = [&](auto index) {
            constexpr int i = decltype(index)::value;
            const Float4 d = Load4(tapped[i] + t);
            const Float4 e = col[(i + 1) & 3] + h + in4 + c * d + refl[i];
            Store4(written[i] + t, e);
            Store4(tapped[i] + t, d - c * e);
        };
        line(std::integral_constant<int, 0>{});
        line(std::integral_constant<int, 1>{});
        line(std::integral_constant<int, 2>{});
        line(std::integral_constant<int, 3>{});
    }
    for (; t < n; ++t) {
        const Float4 p = before[t];
        const float h = -0.5f * (p[0] + p[1] + p[2] + p[3]);
        const Float4 next = __builtin_shuffle(p, Mask4{1, 2, 3, 0});
        const Float4 d = {tapped[0][t], tapped[1][t], tapped[2][t], tapped[3][t]};
        const Float4 e = next + h + in[t] + c * d + reflections[t];
        const Float4 back = d - c * e;
        for (int i = 0; i < 4; ++i) {
            written[i][t] = e[i];
            tapped[i][t] = back[i];
        }
    }

    MoveIndices(uint32_t(n));
}

void StandardReverb::RunHistory(size_t n, float tune1, float tune1Step, float tune2, float tune2Step,
                                const float* inL, const float* inR, size_t strideL, size_t strideR,
                                Float4* reflections, float* inputs) {
    const uint32_t mask = uint32_t(mask_);
    const float t1 = float(early_[0]);
    const float t2 = float(early_[1]);
    // The read offsets, worked out once when both tunings stand through the block (as ReadAt works
    // them out for each sample), and the history read without its stamps once all of it was
    // written.
    const bool historyFull = shortcutFullLines && historyWritten_ >= history_[0].Size();
    const float x1Standing = -Clamp(0.2f * tune1, -1.0f, 1.0f) * t1;
    const float x2Standing = -Clamp(0.2f * tune2, -1.0f, 1.0f) * t2;
    const bool offsetsStand = historyFull && FloatBits(tune1 + tune1Step) == FloatBits(tune1) &&
                              FloatBits(tune2 + tune2Step) == FloatBits(tune2) && std::isfinite(x1Standing) &&
                              std::isfinite(x2Standing);
    if (offsetsStand) {
        const float whole1 = std::trunc(x1Standing), whole2 = std::trunc(x2Standing);
        const float fraction1 = x1Standing - whole1, fraction2 = x2Standing - whole2;
        const uint32_t offset1 = uint32_t(int64_t(whole1)), offset2 = uint32_t(int64_t(whole2));
        float* const left = history_[0].samples.data();
        float* const right = history_[1].samples.data();
        // The history and the network lines have one length.
        const uint32_t historyMask = uint32_t(history_[0].mask);
        auto read = [historyMask](const float* line, uint32_t i, float fraction) {
            const float a = line[i & historyMask];
            const float b = line[(i + 1) & historyMask];
            return a + fraction * (b - a);
        };
        // Each read runs a fixed distance ahead of the write position (modulo the line). From n
        // slots on, no slot a sample reads is written later in the block: the writes can all
        // come first, and the reads run four samples at a time.
        const uint32_t ahead1 = (earlyBase_[0] + offset1 - write_) & historyMask;
        const uint32_t ahead2 = (earlyBase_[1] + offset2 - write_) & historyMask;
        if (ahead1 >= n && ahead2 >= n) {
            const uint32_t w0 = write_ & mask;
            if (strideL == 1 && strideR == 1 && w0 + n <= size_t(mask) + 1 && w0 + n <= size_t(historyMask) + 1) {
                // Contiguous slots: the block's inputs copied as they are.
                std::memcpy(left + w0, inL, n * sizeof(float));
                std::memcpy(right + w0, inR, n * sizeof(float));
            } else {
                for (size_t q = 0; q < n; ++q) {
                    const uint32_t w = (write_ + uint32_t(q)) & mask;
                    left[w] = inL[q * strideL];
                    right[w] = inR[q * strideR];
                }
            }
            const Float4 f1 = Splat4(fraction1), f2 = Splat4(fraction2);
            // Slots at through at + 4 of a line, the last four from at + 1.
            auto slots = [historyMask](const float* line, uint32_t at, Float4& first, Float4& second) {
                at &= historyMask;
                if (at + 5 <= historyMask + 1) {
                    first = Load4(line + at);
                    second = Load4(line + at + 1);
                    return;
                }
                for (uint32_t k = 0; k < 4; ++k) {
                    first[k] = line[(at + k) & historyMask];
                    second[k] = line[(at + k + 1) & historyMask];
                }
            };
            size_t q = 0;
            for (; q + 4 <= n; q += 4) {
                Float4 a1L, b1L, a1R, b1R, a2L, b2L, a2R, b2R;
                const uint32_t i1 = earlyBase_[0] + uint32_t(q) + offset1;
                const uint32_t i2 = earlyBase_[1] + uint32_t(q) + offset2;
                slots(left, i1, a1L, b1L);
                slots(right, i1, a1R, b1R);
                slots(left, i2, a2L, b2L);
                slots(right, i2, a2R, b2R);
                Float4 e1L = ScaleTwice4(a1L + f1 * (b1L - a1L), 0.8);
                Float4 e1R = -ScaleTwice4(a1R + f1 * (b1R - a1R), 0.6);
                Float4 e2L = a2L + f2 * (b2L - a2L);
                Float4 e2R = -(a2R + f2 * (b2R - a2R));
                Transpose4(e1L, e1R, e2L, e2R);   // now each one sample's four reflections
                reflections[q] = e1L;
                reflections[q + 1] = e1R;
                reflections[q + 2] = e2L;
                reflections[q + 3] = e2R;
                const Float4 L = strideL ? Load4(inL + q) : Splat4(inL[0]);
                const Float4 R = strideR ? Load4(inR + q) : Splat4(inR[0]);
                Store4(inputs + q, L + R + Splat4(1e-22f));
            }
            for (; q < n; ++q) {
                const uint32_t i1 = ((earlyBase_[0] + uint32_t(q)) & mask) + offset1;
                const uint32_t i2 = ((earlyBase_[1] + uint32_t(q)) & mask) + offset2;
                reflections[q] = Float4{ScaleTwice(read(left, i1, fraction1), 0.8),
                                        -ScaleTwice(read(right, i1, fraction1), 0.6), read(left, i2, fraction2),
                                        -read(right, i2, fraction2)};
                inputs[q] = inL[q * strideL] + inR[q * strideR] + 1e-22f;
            }
            return;
        }
        for (size_t q = 0; q < n; ++q) {
            const float L = inL[q * strideL];
            const float R = inR[q * strideR];
            const uint32_t w = (write_ + uint32_t(q)) & mask;
            left[w] = L;
            right[w] = R;
            const uint32_t i1 = ((earlyBase_[0] + uint32_t(q)) & mask) + offset1;
            const uint32_t i2 = ((earlyBase_[1] + uint32_t(q)) & mask) + offset2;
            reflections[q] = Float4{ScaleTwice(read(left, i1, fraction1), 0.8),
                                    -ScaleTwice(read(right, i1, fraction1), 0.6), read(left, i2, fraction2),
                                    -read(right, i2, fraction2)};
            inputs[q] = L + R + 1e-22f;
        }
        return;
    }
    for (size_t q = 0; q < n; ++q) {
        const float L = inL[q * strideL];
        const float R = inR[q * strideR];
        const uint32_t w = (write_ + uint32_t(q)) & mask;
        history_[0].Write(w, L);
        history_[1].Write(w, R);
        const uint32_t b1 = (earlyBase_[0] + uint32_t(q)) & mask;
        const uint32_t b2 = (earlyBase_[1] + uint32_t(q)) & mask;
        const float x1 = -Clamp(0.2f * tune1, -1.0f, 1.0f) * t1;
        const float x2 = -Clamp(0.2f * tune2, -1.0f, 1.0f) * t2;
        reflections[q] = Float4{ScaleTwice(ReadAt(history_[0], b1, x1), 0.8),
                                -ScaleTwice(ReadAt(history_[1], b1, x1), 0.6), ReadAt(history_[0], b2, x2),
                                -ReadAt(history_[1], b2, x2)};
        inputs[q] = L + R + 1e-22f;
        tune1 += tune1Step;
        tune2 += tune2Step;
    }
}

void StandardReverb::MoveIndices(uint32_t step) {
    const uint32_t mask = uint32_t(mask_);
    write_ = (write_ + step) & mask;
    earlyBase_[0] = (earlyBase_[0] + step) & mask;
    earlyBase_[1] = (earlyBase_[1] + step) & mask;
    for (int i = 0; i < 4; ++i) {
        lineWrite_[i] = (lineWrite_[i] + step) & mask;
        allpassTap_[i] = (allpassTap_[i] + step) & mask;
    }
    lineRead_ = (lineRead_ + step) & mask;
}

void StandardReverb::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    // Off before and through the block, silence in, and no reset.
    const bool silentOff = SwitchedOffInSilence(*this, n) && !changed_;
    if (freeze.LeavesOut(*this, silentOff, n)) return;
    ProcessAwake(n);
    // A check walks the four lines: a quarter of a line's samples apart, that is 16 looks a sample
    // while the state is still above the limit, a small part of what a running block costs.
    if (silentOff && freeze.CheckDue(n, history_[0].Size() / 4)) FreezeIfCircling();
}

void StandardReverb::FreezeIfCircling() {
    const float limit = kFreezeLimit;
    for (const float* state : {lowCutIn_, lowCutOut_, damp_})
        if (!AllBelow(state, 4, limit)) return;
    // Slots without the current stamp read as silence, whatever they hold; once every slot has
    // been written since the lines were emptied, all of them carry it.
    auto below = [&](const StampedDelayLine& line, bool full) {
        if (full) return AllBelow(line.samples.data(), line.Size(), limit);
        for (size_t i = 0; i < line.Size(); ++i)
            if (line.stamps[i] == line.generation && !(std::fabs(line.samples[i]) < limit)) return false;
        return true;
    };
    // The input history: silence the running form would write over what it holds is taken in
    // without waiting for it when all it holds is below the limit (the early reflections read it).
    const bool heldSilence = historyRun_ >= history_[0].Size() && historyBits_[0] == 0 && historyBits_[1] == 0;
    for (const StampedDelayLine& line : history_)
        if (!heldSilence && !below(line, false)) return;
    for (const StampedDelayLine& line : lines_)
        if (!below(line, networkRun_ >= lines_[0].Size())) return;
    freeze.Freeze(*this);
}

void StandardReverb::ProcessAwake(size_t n) {
    const bool reset = changed_;
    ClearChanged();

    const float onPrevious = inOnOff.lastValue;
    const int bypass = BypassStateFrom(onPrevious, inOnOff.Read());

    const float* inL = inAudioLeft.GetSamples();
    const float* inR = inAudioRight.GetSamples();
    const size_t strideL = inAudioLeft.ReadsSingleValue() ? 0 : 1;
    const size_t strideR = inAudioRight.ReadsSingleValue() ? 0 : 1;
    float* outL = outAudioLeft.BeginWrite(n);
    float* outR = outAudioRight.BeginWrite(n);

    float tune1, tune1End, tune2, tune2End, mixStart, mixEnd, balanceStart, balanceEnd;
    TakeRamp(inEarly1Tune, tune1, tune1End);
    TakeRamp(inEarly2Tune, tune2, tune2End);
    TakeRamp(inMix, mixStart, mixEnd);
    TakeRamp(inEarlyLateBalance, balanceStart, balanceEnd);

    // Switched off, the output is the dry input, written below: no output is mixed, and the
    // levels of the mix are not needed.
    const bool outputs = !shortcutSilence || bypass != kBypassOff;

    if (reset) Clear();

    const bool sizeChanged = inSize.HasChanged();
    const bool decayChanged = inDecay.HasChanged() || inHighFreqCutoff.HasChanged() || sizeChanged;
    const bool lowCutChanged = inLowFreqCutoff.HasChanged() || sizeChanged;
    if (sizeChanged) UpdateDelayLengths();
    if (decayChanged) UpdateDecay();
    if (lowCutChanged) UpdateLowCut();

    const float c = std::sqrt(sizeScale_) * Clamp(-0.062f * inDiffusion.Read() - 0.01f, -0.63f, -0.01f);

    if (n == 0) {
        for (int i = 0; i < 4; ++i) {
            dampA_[i] = dampATarget_[i];
            dampC_[i] = dampCTarget_[i];
        }
        return;
    }

    const float fn = float(n);
    const float tune1Step = (tune1End - tune1) / fn;
    const float tune2Step = (tune2End - tune2) / fn;
    float wet = 0.0f, dry = 0.0f, early = 0.0f, late = 0.0f;
    float wetStep = 0.0f, dryStep = 0.0f, earlyStep = 0.0f, lateStep = 0.0f;
    if (outputs) {
        const float mixFactor = sendMixCurve ? 0.1f : 0.2f;
        wet = Clamp(mixFactor * mixStart, 0.0f, 1.0f);
        dry = Clamp(2.0f - mixFactor * mixStart, 0.0f, 1.0f);
        early = Clamp(2.0f - 0.2f * balanceStart, 0.0f, 1.0f);
        late = Clamp(0.2f * balanceStart, 0.0f, 1.0f);
        wetStep = (Clamp(mixFactor * mixEnd, 0.0f, 1.0f) - wet) / fn;
        dryStep = (Clamp(2.0f - mixFactor * mixEnd, 0.0f, 1.0f) - dry) / fn;
        earlyStep = (Clamp(2.0f - 0.2f * balanceEnd, 0.0f, 1.0f) - early) / fn;
        lateStep = (Clamp(0.2f * balanceEnd, 0.0f, 1.0f) - late) / fn;
    }
    float aStep[4], cStep[4];
    for (int i = 0; i < 4; ++i) {
        aStep[i] = (dampATarget_[i] - dampA_[i]) / fn;
        cStep[i] = (dampCTarget_[i] - dampC_[i]) / fn;
    }

    const uint32_t mask = uint32_t(mask_);
    const float k = lowCut_;
    const float flushFloor = flushSubnormals ? FLT_MIN : 0.0f;
    // One value in, and each history line holding that value everywhere: every reflection reads
    // it exactly (a neighbour plus a finite fraction times 0; a NaN tuning would make it NaN), and
    // writing it changes nothing. In silence that value is +0. Switched off, the output is the
    // dry input, written below.
    uint32_t leftBits = 0, rightBits = 0;
    const bool steady = InputIsSteady(inAudioLeft, n, &leftBits) && InputIsSteady(inAudioRight, n, &rightBits);
    const bool silent = steady && leftBits == 0 && rightBits == 0;
    const bool tunesValid = !std::isnan(tune1) && !std::isnan(tune1End) && !std::isnan(tune2) && !std::isnan(tune2End);
    float held[2];
    std::memcpy(&held[0], &leftBits, sizeof held[0]);
    std::memcpy(&held[1], &rightBits, sizeof held[1]);
    // Not for infinities (inf - inf is NaN) nor -0 (-0 plus a +0 product is +0).
    const bool heldExact = std::isfinite(held[0]) && std::isfinite(held[1]) && leftBits != 0x80000000u &&
                           rightBits != 0x80000000u;
    const bool uniformHistory = shortcutSilence && steady && heldExact && tunesValid &&
                                historyRun_ >= history_[0].Size() && leftBits == historyBits_[0] &&
                                rightBits == historyBits_[1];
    if (uniformHistory && silent) ++silentBlocks_;
    if (uniformHistory) ++heldHistoryBlocks_;
    const float heldE1L = ScaleTwice(held[0], 0.8), heldE1R = ScaleTwice(held[1], 0.6);

    // Each sample writes every network line at the slot after the last one, so once as many
    // samples as a line holds have gone by since it was emptied (or its write position moved),
    // every slot carries the current stamp: reads need not check it, and writes need not renew it.
    const bool fullLines = shortcutFullLines && networkRun_ >= lines_[0].Size();
    if (fullLines) ++fullLineBlocks_;
    // The input history and the early reflections first, for the whole block: they read nothing
    // of the network. Each sample's reflections (lanes e1L, -e1R, e2L, -e2R) and its inputs' sum
    // then feed the network.
    Float4 reflectionsOf[kMaxBlockSize];
    float inputsOf[kMaxBlockSize];
    if (!uniformHistory)
        RunHistory(n, tune1, tune1Step, tune2, tune2Step, inL, inR, strideL, strideR, reflectionsOf, inputsOf);
    float* const lineSamples[4] = {lines_[0].samples.data(), lines_[1].samples.data(), lines_[2].samples.data(),
                                   lines_[3].samples.data()};
    auto sampleLoop = [&](auto full, auto heldHistory, auto mixes) {
        constexpr bool kFull = decltype(full)::value;
        constexpr bool kHeld = decltype(heldHistory)::value;
        constexpr bool kMixes = decltype(mixes)::value;
        Float4 damp = Load4(damp_), lowCutIn = Load4(lowCutIn_), lowCutOut = Load4(lowCutOut_);
        Float4 dampA = Load4(dampA_), dampC = Load4(dampC_);
        const Float4 dampAStep = Load4(aStep), dampCStep = Load4(cStep);
        // Coefficients whose step leaves their bits as they are (settled ones) need no steps.
        const bool dampRamps = !SameBits4(dampA + dampAStep, dampA) || !SameBits4(dampC + dampCStep, dampC);
        // Copies the loop's line writes cannot alias, so they stay in registers.
        const float diffusion = c, lowCutGain = k, floor = flushFloor;
        // With the history held, the reflections and the sum of the inputs are the same for every
        // sample; the level ramps only matter where outputs are mixed, the tunings only where the
        // history is read.
        const Float4 heldReflections = {heldE1L, -heldE1R, held[0], -held[1]};
        const float heldIn = held[0] + held[1] + 1e-22f;
        // Every index moves on by one slot a sample, so the block runs in stretches in which none
        // of the network's indices wraps: there each one is a pointer to a run of slots.
        size_t j = 0;
        while (j < n) {
            size_t run = n - j;
            if constexpr (kFull) {
                for (int i = 0; i < 4; ++i)
                    run = std::min<size_t>(run, std::min(mask + 1 - lineWrite_[i], mask + 1 - allpassTap_[i]));
                run = std::min<size_t>(run, mask + 1 - lineRead_);
            }
            float* written[4];
            float* tapped[4];
            const float* read[4];
            for (int i = 0; i < 4; ++i) {
                written[i] = lineSamples[i] + lineWrite_[i];
                tapped[i] = lineSamples[i] + allpassTap_[i];
                read[i] = lineSamples[i] + lineRead_;
            }
            auto tap = [&](int i, size_t q) {
                if constexpr (kFull)
                    return tapped[i][q];
                else
                    return lines_[i].Read(allpassTap_[i] + uint32_t(q));
            };
            auto lineOut = [&](int i, size_t q) {
                if constexpr (kFull)
                    return read[i][q];
                else
                    return lines_[i].Read(lineRead_ + uint32_t(q));
            };
            for (size_t q = 0; q < run; ++q) {
                const size_t at = j + q;
                const float L = inL[at * strideL];
                const float R = inR[at * strideR];
                float e1L = heldE1L, e1R = heldE1R, e2L = held[0], e2R = held[1];
                Float4 reflections = heldReflections;
                float in = heldIn;
                if constexpr (!kHeld) {
                    reflections = reflectionsOf[at];
                    in = inputsOf[at];
                    e1L = reflections[0];
                    e1R = -reflections[1];
                    e2L = reflections[2];
                    e2R = -reflections[3];
                }

                // The four lines side by side; a reflection taken away is added negated, which
                // rounds the same.
                const float h = -0.5f * (damp[0] + damp[1] + damp[2] + damp[3]);

                const Float4 d = {tap(0, q), tap(1, q), tap(2, q), tap(3, q)};
                const Float4 next = __builtin_shuffle(damp, Mask4{1, 2, 3, 0});
                const Float4 e = next + h + in + diffusion * d + reflections;
                const Float4 back = d - diffusion * e;
                if constexpr (kFull) {
                    written[0][q] = e[0];
                    tapped[0][q] = back[0];
                    written[1][q] = e[1];
                    tapped[1][q] = back[1];
                    written[2][q] = e[2];
                    tapped[2][q] = back[2];
                    written[3][q] = e[3];
                    tapped[3][q] = back[3];
                } else {
                    for (int i = 0; i < 4; ++i) {
                        lines_[i].Write(lineWrite_[i] + uint32_t(q), e[i]);
                        lines_[i].Write(allpassTap_[i] + uint32_t(q), back[i]);
                    }
                }

                const Float4 x = {lineOut(0, q), lineOut(1, q), lineOut(2, q), lineOut(3, q)};
                // The low cut removes the lines' constant offset, so in silence its output and the
                // damping state after it shrink geometrically into subnormal numbers and stay
                // there (the last steps round back to the same value). Below the normal range they
                // count for nothing and are taken as zero.
                const Float4 hp = FlushBelow4(lowCutGain * (x - lowCutIn + lowCutOut), floor);
                damp = FlushBelow4(dampA * hp + dampC * damp, floor);
                lowCutIn = x;
                lowCutOut = hp;
                // The next sample's coefficients (a step past the block's last sample is never
                // used: the targets replace them after the block).
                if (dampRamps) {
                    dampA += dampAStep;
                    dampC += dampCStep;
                }

                if constexpr (kMixes) {
                    const float sum = damp[0] + damp[1] + damp[2] + damp[3];
                    const float rot = 0.5f * (damp[0] - damp[2]) + 0.866f * (damp[3] - damp[1]);
                    outL[at] = L * dry + wet * (early * (e1L + e2L) + late * 0.125f * (sum + rot));
                    outR[at] = R * dry + wet * (early * (e1R + e2R) + late * 0.125f * (sum - rot));
                    wet += wetStep;
                    dry += dryStep;
                    early += earlyStep;
                    late += lateStep;
                }
            }
            j += run;
            MoveIndices(uint32_t(run));
        }
        Store4(damp_, damp);
        Store4(lowCutIn_, lowCutIn);
        Store4(lowCutOut_, lowCutOut);
    };
    // Idle (lines full, history held, nothing mixed, damping settled), and the lines' reads in the
    // block find only what they held before it: the damping runs first and the allpass after it,
    // four samples at once.
    const bool dampSettled = SameBits4(Load4(dampA_) + Load4(aStep), Load4(dampA_)) &&
                             SameBits4(Load4(dampC_) + Load4(cStep), Load4(dampC_));
    if (shortcutTwoPasses && fullLines && !outputs && dampSettled && NetworkReadsAheadOfWrites(n)) {
        ++twoPassBlocks_;
        if (uniformHistory)
            for (size_t t = 0; t < n; ++t) {
                reflectionsOf[t] = Float4{heldE1L, -heldE1R, held[0], -held[1]};
                inputsOf[t] = held[0] + held[1] + 1e-22f;
            }
        RunNetworkInTwoPasses(n, c, flushFloor, reflectionsOf, inputsOf);
    } else {
        // The loop is built for each combination of the three block-wide choices it makes.
        WithChoice(fullLines, [&](auto full) {
            WithChoice(uniformHistory, [&](auto heldHistory) {
                WithChoice(outputs, [&](auto mixes) { sampleLoop(full, heldHistory, mixes); });
            });
        });
    }
    if (networkRun_ < lines_[0].Size()) networkRun_ += n;
    // A held history is not written: the count starts over.
    if (uniformHistory)
        historyWritten_ = 0;
    else if (historyWritten_ < history_[0].Size())
        historyWritten_ += n;
    if (!steady) {
        historyRun_ = 0;
    } else if (leftBits == historyBits_[0] && rightBits == historyBits_[1]) {
        if (historyRun_ < history_[0].Size()) historyRun_ += n;
    } else {
        historyRun_ = n;
        historyBits_[0] = leftBits;
        historyBits_[1] = rightBits;
    }

    // The ramp ends on its target. Keeping the last sample's value (n - 1 of n steps) and making
    // it the new target would leave every coefficient short of the value that gives the decay
    // time, the more so the further it had to move, so the tail would be shorter than its
    // setting and depend on how the knob got there.
    for (int i = 0; i < 4; ++i) {
        dampA_[i] = dampATarget_[i];
        dampC_[i] = dampCTarget_[i];
    }

    ApplyBypassRamp(inAudioLeft, inAudioRight, outAudioLeft, outAudioRight, n, bypass);
}

}  // namespace qc4
