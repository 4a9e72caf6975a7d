#include "quillcore4/shapers/qc4_wavefolder.h"

#include <cmath>
#include <cstring>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/shapers/qc4_shaper_block.h"

namespace qc4 {

void RoundedFoldStage::Set(float v, float w) {
    cornerStart = w;
    foldBackStart = 4.0f * v - 3.0f * w;
    peak = 2.0f * v - w;
    d0 = w;
    d1 = 2.0f * v - w;
    threshold = v;
}

float RoundedFoldStage::Apply(float x) const {
    const float a = std::fabs(x);
    float y;
    if (a < cornerStart) {
        y = a;
    } else if (a < foldBackStart) {
        const float e = a - peak;
        y = (e * e + d0 * d0 - d1 * d1) / (2.0f * (d0 - d1));
    } else {
        y = foldBackStart - a + cornerStart;
    }
    return x < 0.0f ? -y : y;
}

namespace wavefolder {

const NetworkRamp kNetworkTable[kNetworkRamps] = {
    {5.0f, 0.8333333f, 4.1666665f, -0.01f},
    {15.0f, 0.5743243f, 8.614864f, 0.014705882f},
    {24.95f, 0.3767766f, 9.400577f, -0.023148147f},
    {34.0f, 0.26733637f, 9.0894365f, 0.030303031f},
    {45.5f, 0.28288543f, 12.871287f, -0.017857144f},
};

float NetworkShape(float x) {
    float sum = kNetworkDirectWeight * x;
    for (const NetworkRamp& r : kNetworkTable) {
        float ramp = 0.0f;
        if (x > r.threshold)
            ramp = r.slope * x - r.offset;
        else if (x < -r.threshold)
            ramp = r.slope * x + r.offset;
        sum += r.weight * ramp;
    }
    return 240.0f * sum + 1e-22f;
}

float PeriodRemainder(float y, float period) {
    // The quotient of two floats below 2^28 is never so close under an integer that its double
    // rounds up to it (the gap is at least 2^-24 of a unit), and q x period and y - q x period
    // are then exact in doubles: the result is fmod's to the bit.
    const double q = double(y) / double(period);
    if (!(q < 268435456.0) || !(period > 0.0f)) return std::fmod(y, period);
    return float(double(y) - std::trunc(q) * double(period));
}

float PeriodicFold(const RoundedFoldStage& stage, float x) {
    const float sign = x < 0.0f ? -1.0f : 1.0f;
    const float p = stage.peak;
    const float y = std::fabs(x) * p / stage.threshold + 2.0f * p;
    const float period = 4.0f * p;
    // Within the first period the remainder is the value itself: no division needed.
    const float m = (y < period ? y : PeriodRemainder(y, period)) - 2.0f * p;
    // An infinite drive has no place in the period: it gives silence, not NaN.
    if (!std::isfinite(m)) return 0.0f;
    return stage.Apply(m) * sign;
}

namespace {

inline Float4 Abs4(Float4 x) {
    Mask4 bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= Mask4{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// RoundedFoldStage::Apply on four lanes: every branch formed, each lane picks its own.
inline Float4 Apply4(const RoundedFoldStage& st, Float4 x) {
    const Float4 a = Abs4(x);
    const Mask4 straight = a < Splat4(st.cornerStart), beforeBack = a < Splat4(st.foldBackStart);
    const Float4 back = Splat4(st.foldBackStart) - a + Splat4(st.cornerStart);
    Float4 y = Select4(straight, a, back);
    // The rounded corner's division only when a lane is in it (never with sharp corners).
    if (Any4(beforeBack & ~straight)) {
        const Float4 e = a - Splat4(st.peak);
        const Float4 corner = (e * e + Splat4(st.d0 * st.d0) - Splat4(st.d1 * st.d1)) / Splat4(2.0f * (st.d0 - st.d1));
        y = Select4(straight, a, Select4(beforeBack, corner, back));
    }
    return Select4(x < Splat4(0.0f), -y, y);
}

}  // namespace

void NetworkShapeBlock(float* d, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const Float4 x = Load4(d + i);
        Float4 sum = Splat4(kNetworkDirectWeight) * x;
        for (const NetworkRamp& r : kNetworkTable) {
            const Float4 slope = Splat4(r.slope), offset = Splat4(r.offset);
            const Float4 ramp = Select4(x > Splat4(r.threshold), slope * x - offset,
                                        Select4(x < Splat4(-r.threshold), slope * x + offset, Splat4(0.0f)));
            sum += Splat4(r.weight) * ramp;
        }
        Store4(d + i, Splat4(240.0f) * sum + Splat4(1e-22f));
    }
    for (; i < count; ++i) d[i] = NetworkShape(d[i]);
}

void CascadeFoldBlock(const RoundedFoldStage* stages, const float* scales, float* d, size_t count) {
    // Each stage waits for the one before (two divisions deep): four independent vectors keep
    // the divider busy while one of them waits.
    constexpr size_t kVectors = 4;
    size_t i = 0;
    for (; i + 4 * kVectors <= count; i += 4 * kVectors) {
        Float4 x[kVectors];
        for (size_t j = 0; j < kVectors; ++j) x[j] = Load4(d + i + 4 * j);
        for (size_t k = 0; k < kCascadeStages; ++k) {
            const Float4 c = Splat4(scales[k]);
            for (size_t j = 0; j < kVectors; ++j) x[j] = Apply4(stages[k], x[j] * c) / c;
        }
        for (size_t j = 0; j < kVectors; ++j) Store4(d + i + 4 * j, x[j]);
    }
    for (; i + 4 <= count; i += 4) {
        Float4 x = Load4(d + i);
        for (size_t k = 0; k < kCascadeStages; ++k) {
            const Float4 c = Splat4(scales[k]);
            x = Apply4(stages[k], x * c) / c;
        }
        Store4(d + i, x);
    }
    for (; i < count; ++i) {
        float x = d[i];
        for (size_t k = 0; k < kCascadeStages; ++k) x = stages[k].Apply(x * scales[k]) / scales[k];
        d[i] = x;
    }
}

void PeriodicFoldBlock(const RoundedFoldStage& stage, float* d, size_t count) {
    const float p = stage.peak;
    const Float4 twoP = Splat4(2.0f * p), period = Splat4(4.0f * p);
    size_t i = 0;
    // Below 2^27 periods the remainder is PeriodRemainder's exact one in doubles, with the
    // quotient truncated through 32-bit integers; beyond that (or for NaN, infinity, a period
    // that is not positive) the lanes take the per-sample form.
    typedef double Double4 __attribute__((vector_size(32)));
    const Float4 exactLimit = period * Splat4(134217728.0f);
    const bool positive = 4.0f * p > 0.0f;
    for (; i + 4 <= count; i += 4) {
        const Float4 x = Load4(d + i);
        const Float4 y = Abs4(x) * Splat4(p) / Splat4(stage.threshold) + twoP;
        if (!positive || Any4(~(y < exactLimit))) {
            for (size_t j = 0; j < 4; ++j) d[i + j] = PeriodicFold(stage, d[i + j]);
            continue;
        }
        const Double4 yd = __builtin_convertvector(y, Double4);
        const Double4 pd = __builtin_convertvector(period, Double4);
        const Double4 whole = __builtin_convertvector(__builtin_convertvector(yd / pd, Mask4), Double4);
        const Float4 rem = __builtin_convertvector(yd - whole * pd, Float4);
        const Float4 m = Select4(y < period, y, rem) - twoP;
        const Float4 sign = Select4(x < Splat4(0.0f), Splat4(-1.0f), Splat4(1.0f));
        Store4(d + i, Apply4(stage, m) * sign);
    }
    for (; i < count; ++i) d[i] = PeriodicFold(stage, d[i]);
}

}  // namespace wavefolder

using namespace wavefolder;

template <size_t C>
Wavefolder<C>::Wavefolder(float sampleRate) : ModuleBase(sampleRate) {
    UpdateShape(5.0f, 0.0f);
}

template <size_t C>
void Wavefolder<C>::UpdateShape(float threshold, float s) {
    const int t = shaper::SelectorIndex(inTopology.Peek());
    const bool hq = ReadSwitch(inHighQuality).on;
    // Topology 0: 15 kHz down to 1 kHz; the others 20 kHz down to 4 kHz as s goes 0 -> 1.
    const float a = t == kNetwork ? 3.9068909f : 2.321928f;
    const float b = t == kNetwork ? 1.9344244f : 3.9344244f;
    const float pitch = a * (1.0f - s) + b;
    // Oversampled, the filter runs at four times the rate: a quarter of the cutoff at the base rate.
    const float m = hq ? kMiddleC / 4.0f : kMiddleC;
    lowPass_.Set(std::exp2(pitch) * m, sampleRate_);

    const float v = std::fabs(threshold);
    float w = (1.0f - s) * v;
    w = w < 0.0f ? 0.0f : (w > v ? v : w);
    periodic_.Set(v, w);

    makeup_ = std::exp2(0.33f * s);

    float u = threshold;
    for (size_t k = 0; k < kCascadeStages; ++k) {
        const float vk = std::fabs(u);
        float wk = vk * (1.0f - 0.33f * s);
        wk = wk < 0.0f ? 0.0f : (wk > vk ? vk : wk);
        cascade_[k].Set(vk, wk);
        // Each stage folds its input scaled so that its peak sits at its threshold.
        cascadeScale_[k] = cascade_[k].peak / cascade_[k].threshold;
        u *= 1.05f;
    }
}

template <size_t C>
void Wavefolder<C>::Shape(int topology, float* const* d, const bool* connected, size_t count) {
    for (size_t c = 0; c < C; ++c) {
        if (!connected[c]) continue;
        switch (topology) {
        case kNetwork: NetworkShapeBlock(d[c], count); break;
        case kCascade: CascadeFoldBlock(cascade_, cascadeScale_, d[c], count); break;
        case kPeriodic: PeriodicFoldBlock(periodic_, d[c], count); break;
        default: break;   // no such topology: the drive passes unshaped
        }
    }
    if (topology != kNetwork && topology != kCascade) return;
    // The channels' filters are recursions of their own: side by side in one loop, each one's
    // latency hides the other's.
    for (size_t i = 0; i < count; ++i)
        for (size_t c = 0; c < C; ++c) {
            if (!connected[c]) continue;
            d[c][i] = topology == kNetwork ? lowPass_.Process(c, d[c][i])
                                           : lowPass_.Process(c, d[c][i] + 1e-22f) * makeup_;
        }
    for (size_t c = 0; c < C; ++c)
        if (connected[c]) clipper.ApplyBlock(d[c], count);
}

template <size_t C>
void Wavefolder<C>::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    const bool reset = changed_;
    changed_ = false;
    const bool fadeIn = pending_;
    pending_ = false;

    const bool topologyMoved = shaper::MovedUnmarked(inTopology);
    const bool smoothMoved = shaper::MovedUnmarked(inSmooth);
    const bool qualityMoved = shaper::MovedUnmarked(inHighQuality);
    const float smooth = inSmooth.Read();
    if (reset || topologyMoved || smoothMoved || qualityMoved) {
        float s = smooth * 0.1f;
        s = !(s >= 0.0f) ? 0.0f : (s > 1.0f ? 1.0f : s);
        UpdateShape(5.0f, s);
    }

    const shaper::SelectorStep sel = shaper::ReadSelector(inTopology, reset);
    topology_ = shaper::SelectorIndex(sel.active);
    pending_ = sel.fadeOut;

    const SwitchReading ac = ReadSwitch(inACCoupling);
    if (ac.changed) dcBlocker_.Set(sampleRate_);

    const bool hq = inHighQuality.Peek() >= 2.0f;
    const size_t N = hq ? 4 * n : n;

    auto clampTo = [](float v, float lo, float hi) { return !(v >= lo) ? lo : (v > hi ? hi : v); };
    const RampReading bias = ReadRamp(inBias);
    const float biasStart = clampTo(bias.start, -20.0f, 20.0f);
    const float biasEnd = clampTo(bias.end, -20.0f, 20.0f);
    const RampReading fold = ReadRamp(inFold);
    const float foldStart = clampTo(fold.start * foldScale, 0.0f, foldLimit);
    const float foldEnd = clampTo(fold.end * foldScale, 0.0f, foldLimit);
    const RampReading outGain = ReadRamp(inOutputGain);
    const float outStart = 0.2f * outGain.start;
    const float outEnd = sel.fadeOut ? 0.0f : 0.2f * outGain.end;
    const float inGain = 0.2f * inInputGain.Read();
    const float inStart = fadeIn ? 0.0f : inGain;
    if (fadeIn) lowPass_.Clear();

    DriveLed(outHighQualityLed, hq);

    shaper::ChannelWork<C, 4> blocks;
    float* const* work = blocks.channel;
    const bool* connected = blocks.connected;
    shaper::TakeInputs(inAudio, outAudio, outEffectLed, dcBlocker_, n, hq, blocks.channel, blocks.connected,
                       [this](size_t c, const float* x, size_t m, float* up) { oversampler_.UpsampleBlock(c, x, m, up); });
    shaper::DriveChannels<C>(work, connected, N, LinearRamp(inStart, inGain, N), LinearRamp(biasStart, biasEnd, N),
                             LinearRamp(foldStart, foldEnd, N));
    for (size_t c = 0; c < C; ++c)
        if (connected[c]) DriveLed(outEffectLed[c], shaper::AnyBeyond(work[c], N, 5.0f));

    Shape(topology_, work, connected, N);

    shaper::ScaleChannels<C>(work, connected, N, LinearRamp(outStart, outEnd, N));

    for (size_t c = 0; c < C; ++c) {
        if (!connected[c]) continue;
        float* y = outAudio[c].BeginWrite(n);
        if (hq)
            oversampler_.DownsampleBlock(c, work[c], n, y);
        else
            for (size_t i = 0; i < n; ++i) y[i] = work[c][i];
        if (ac.on)
            for (size_t i = 0; i < n; ++i) y[i] = dcBlocker_.Process(c, y[i]);
    }

    DriveLed(outTopologyLed[0], topology_ == kNetwork);
    DriveLed(outTopologyLed[1], topology_ == kCascade);

    if (inAudio[0].IsConnected() && !inAudio[1].IsConnected()) CopyBlock(outAudio[1], outAudio[0], n);
}

template class Wavefolder<2>;

}  // namespace qc4
