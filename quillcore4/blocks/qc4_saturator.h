// Stereo saturation engine: input gain, drive and bias in front of a waveshaping curve, a
// two-way tone shelf behind it, output gain, dry/wet mix, optional 4x oversampling, optional AC
// coupling and a click-free on/off crossfade. The curve set is the template argument: a class
// with ApplyCurve(samples, count, shape 0..2) that shapes the samples in place and answers
// whether any of them reached its clipping region, and optionally Clips(samples, count, shape)
// that answers the same without shaping them (for blocks that mix in none of the curve).
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "quillcore4/blocks/qc4_bypass_ramp.h"
#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_float8.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "quillcore4/blocks/qc4_idle_block_gate.h"
#include "quillcore4/blocks/qc4_recalled_result.h"
#include "quillcore4/blocks/qc4_shaper_oversampling.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

// Whether a curve set can tell if samples would clip without shaping them.
template <class C, class = void>
struct CurvesTellClipping : std::false_type {};
template <class C>
struct CurvesTellClipping<C, std::void_t<decltype(std::declval<const C&>().Clips(
                                 static_cast<const float*>(nullptr), size_t(0), 0))>> : std::true_type {};

// Whether a curve set can shape four samples at a time between two lane-wise steps of the
// caller's (see ShapeBetween), in one pass.
template <class C, class = void>
struct CurvesShapeBetween : std::false_type {};
template <class C>
struct CurvesShapeBetween<C, std::void_t<decltype(std::declval<const C&>().ShapeBetween(
                                 static_cast<const float*>(nullptr), static_cast<float*>(nullptr), size_t(0), 0,
                                 static_cast<Float4 (*)(Float4)>(nullptr),
                                 static_cast<Float4 (*)(Float4, Float4)>(nullptr)))>> : std::true_type {};

#if QC4_HAVE_WIDE_LANES
// The steps on either side of the curve in the saturator's one pass, eight lanes at a time, in
// the order of operations of its four-lane steps.
struct SaturatorDrive8 {
    Float8 drive, gain, bias;
    QC4_WIDE_INLINE Float8 operator()(Float8 x) const { return x * drive * gain - bias; }
};
struct SaturatorWetMix8 {
    Float8 bias, out, wet;
    QC4_WIDE_INLINE Float8 operator()(Float8 y, Float8) const { return (y + bias) * out * wet; }
};
struct SaturatorMix8 {
    Float8 bias, out, wet, dry;
    QC4_WIDE_INLINE Float8 operator()(Float8 y, Float8 x) const { return (y + bias) * out * wet + x * dry; }
};

// Whether a curve set can run that pass eight samples at a time too (ShapeBetween8).
template <class C, class = void>
struct CurvesShapeBetween8 : std::false_type {};
template <class C>
struct CurvesShapeBetween8<C, std::void_t<decltype(std::declval<const C&>().ShapeBetween8(
                                  static_cast<const float*>(nullptr), static_cast<float*>(nullptr), size_t(0), 0,
                                  std::declval<SaturatorDrive8>(), std::declval<SaturatorMix8>()))>>
    : std::true_type {};
#endif

// Working rate and shelf corners for a base rate, with or without oversampling.
struct SaturatorShelves {
    float rate;   // R
    float lowCorner;
    float lowCoefficient;    // k1 = 2 tan(pi f1 / R)
    float highCorner;
    float highCoefficient;   // k2 = 2 tan(pi f2 / R)
};
SaturatorShelves ComputeSaturatorShelves(float sampleRate, bool highQuality);

// Shape index of a selector value: clamped to 0..2, halves away from zero.
int SaturatorShapeIndex(float value);

template <size_t Channels, class Curves>
class Saturator : public ModuleBase {
    static_assert(Channels == 2, "the saturator is a stereo engine");

public:
    explicit Saturator(float sampleRate) : ModuleBase(sampleRate) {}

    // Every coefficient is recomputed by the first block after the reset that follows.
    void OnSampleRateChanged() override {}
    void ClearState() override { oversampler_.Clear(); }

    // Skips a silent block that would repeat the previous one (see IdleBlockGate), or runs only
    // the DC blocker where nothing else would move.
    void Process(size_t n);

    InputVar inShape{this, 0.0f};
    InputVar inBias{this, 0.0f};
    InputVar inSaturationGain{this, 0.0f};   // log2 of the drive factor
    InputVar inInputGain[Channels]{{this, 5.0f}, {this, 5.0f}};
    InputVar inMainInputGain{this, 5.0f};
    InputVar inOutputGain{this, 5.0f};
    OutputLed outEffectLed[Channels];
    InputVar inHighQuality{this, 10.0f};
    OutputLed outHighQualityLed;
    InputVar inACCoupling{this, 10.0f};
    OutputLed outShapeLed[3];
    InputVar inMix{this, 10.0f};
    InputVar inOnOff{this, 10.0f};
    InputVar inTone{this, 0.0f};   // log2 of the shelf gain
    InputBuffer inAudio[Channels];
    OutputBuffer outAudio[Channels];

    // Views for displays and tests.
    float WorkingRate() const { return shelves_.rate; }
    float LowShelfCoefficient() const { return shelves_.lowCoefficient; }
    float HighShelfCoefficient() const { return shelves_.highCoefficient; }
    float ToneGain() const { return gain_; }
    int ShapeInUse() const { return shape_; }
    bool ShapeChangePending() const { return pendingShapeChange_; }
    const DCBlocker& GetDCBlocker() const { return dcBlocker_; }
    const Oversampler4x& GetOversampler() const { return oversampler_; }

    // Knobs that stand through a block are used as values rather than ramps; tests turn it off
    // to compare against the ramps.
    bool shortcutStandingKnobs = true;
    // Standing knobs with no shelf run the drive, the curve and the mix in one pass where the
    // curve set can; tests turn it off to compare against the separate passes.
    bool shortcutOnePass = true;
    // The one pass and the oversampling run eight lanes at a time where the processor can; tests
    // turn it off to compare against the four-lane forms.
    void UseWideLanes(bool on) {
        wideLanes_ = on;
        oversampler_.wideLanes = on;
    }
    // Decides which silent blocks are skipped; tests turn it off to compare.
    IdleBlockGate idleGate;
    // Decides which silent blocks run the DC blocker alone: after sound its memory takes thousands
    // of blocks to settle on the level its 1e-22 guard holds, while the chain in front of it
    // already gives exact zeros and stands still. Tests turn it off to compare.
    IdleBlockGate dcTailGate;
    // Forgets the blocks both gates verified (the state changed outside the blocks).
    void ForgetIdleBlocks() {
        idleGate.Forget();
        dcTailGate.Forget();
    }

private:
    using StateBits = BitSnapshot<128>;

    void ProcessBlock(size_t n);
    // The tone shelf of one channel on its count shaped samples, in place: the low shelf above
    // unity gain, the high shelf below, nothing at unity.
    void RunShelf(size_t c, float* work, size_t count);
    // A silent block after one that dcTailGate verified: the DC blocker on the zeros the chain
    // gave then and gives again, and the switch's crossfade over that.
    void RunDcTail(size_t n);
    // Everything a block may change, LEDs included, except the DC blocker's output memory.
    StateBits TakeState() const;
    // The DC blocker's output memory of both channels.
    void TakeDcMemory(uint32_t (&bits)[Channels]) const {
        for (size_t c = 0; c < Channels; ++c) bits[c] = FloatBits(dcBlocker_.y1[c]);
    }

#if QC4_HAVE_WIDE_LANES
    // The one pass on the first count samples (a multiple of eight) with the standing knobs' values;
    // whether any clipped.
    QC4_WIDE bool ShapeStandingWide(const float* dry, float* work, size_t count, float drive, float gain, float bias,
                                    float out, float wet, float dryLevel, bool wetOnly) const;
#endif

    static float Clamp(float v, float lo, float hi) { return !(v >= lo) ? lo : (v > hi ? hi : v); }
    // The drive factor of a saturation gain (its log2).
    static float Drive(float v) { return Clamp(std::exp2(v), 0.031622775f, 1000.0f); }

    Oversampler4x oversampler_;
    DCBlocker dcBlocker_;
    // The drive at the start and the end of a block, worked out again only when the knob moves.
    RecalledResult<Drive> driveAtStart_, driveAtEnd_;
    bool pendingShapeChange_ = false;
    float lowShelfState_[Channels] = {};
    float highShelfState_[Channels] = {};
    SaturatorShelves shelves_{44100.0f, 1000.0f, 0.5f, 1000.0f, 0.5f};
    float inverseGain_ = 1.0f;
    float sqrtInverseGain_ = 1.0f;
    float gain_ = 1.0f;
    float sqrtGain_ = 1.0f;
    int shape_ = 0;
    // The last block fed the DC blocker +0 only, on both channels, with AC coupling on.
    bool zerosIntoDcBlocker_ = false;
    bool wideLanes_ = WideLanesAvailable();
    Curves curves_;
};

#if QC4_HAVE_WIDE_LANES
template <size_t Channels, class Curves>
QC4_WIDE bool Saturator<Channels, Curves>::ShapeStandingWide(const float* dry, float* work, size_t count, float drive,
                                                             float gain, float bias, float out, float wet,
                                                             float dryLevel, bool wetOnly) const {
    const SaturatorDrive8 before{Splat8(drive), Splat8(gain), Splat8(bias)};
    if (wetOnly)
        return curves_.ShapeBetween8(dry, work, count, shape_, before,
                                     SaturatorWetMix8{Splat8(bias), Splat8(out), Splat8(wet)});
    return curves_.ShapeBetween8(dry, work, count, shape_, before,
                                 SaturatorMix8{Splat8(bias), Splat8(out), Splat8(wet), Splat8(dryLevel)});
}
#endif

template <size_t Channels, class Curves>
typename Saturator<Channels, Curves>::StateBits Saturator<Channels, Curves>::TakeState() const {
    StateBits s;
    for (size_t c = 0; c < Channels; ++c) {
        s.Add(oversampler_.UpHistory(c), Oversampler4x::kUpHistory);
        s.Add(oversampler_.DownHistory(c), Oversampler4x::kDownHistory);
        s.Add(dcBlocker_.x1[c]);
        s.Add(lowShelfState_[c]);
        s.Add(highShelfState_[c]);
        s.Add(outEffectLed[c].value);
    }
    s.Add(dcBlocker_.a);
    s.Add(dcBlocker_.b);
    s.Add(shelves_.rate);
    s.Add(shelves_.lowCorner);
    s.Add(shelves_.lowCoefficient);
    s.Add(shelves_.highCorner);
    s.Add(shelves_.highCoefficient);
    s.Add(inverseGain_);
    s.Add(sqrtInverseGain_);
    s.Add(gain_);
    s.Add(sqrtGain_);
    s.AddBits(uint32_t(shape_));
    s.AddBits(uint32_t(pendingShapeChange_) | uint32_t(changed_) << 1);
    for (const OutputLed& led : outShapeLed) s.Add(led.value);
    s.Add(outHighQualityLed.value);
    return s;
}

template <size_t Channels, class Curves>
void Saturator<Channels, Curves>::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    bool silent = true;
    for (const InputBuffer& in : inAudio) silent = silent && InputIsExactSilence(in, n);
    if (!silent) {
        ForgetIdleBlocks();
        ProcessBlock(n);
        return;
    }
    uint32_t shapes[Channels];
    for (size_t c = 0; c < Channels; ++c) shapes[c] = InputShapeBits(inAudio[c]);
    if (idleGate.Skip(*this, n, shapes)) return;
    // The chain in front of the DC blocker is a function of the controls, the inputs and its
    // state: standing as in the verified block, it gives the same zeros again.
    if (dcTailGate.Skip(*this, n, shapes)) {
        uint32_t dcBefore[Channels], dcAfter[Channels];
        TakeDcMemory(dcBefore);
        RunDcTail(n);
        TakeDcMemory(dcAfter);
        // Settled: the whole block repeats, and the next ones may be skipped.
        if (std::memcmp(dcBefore, dcAfter, sizeof dcBefore) == 0) idleGate.VerifyRepeatOf(dcTailGate);
        return;
    }
    IdleBlockGate::Controls before = IdleBlockGate::ReadControls(*this, n);
    for (const InputBuffer& in : inAudio) AddInputShape(before, in);
    const StateBits state = TakeState();
    uint32_t dcBefore[Channels], dcAfter[Channels];
    TakeDcMemory(dcBefore);
    ProcessBlock(n);
    IdleBlockGate::Controls after = IdleBlockGate::ReadControls(*this, n);
    for (const InputBuffer& in : inAudio) AddInputShape(after, in);
    TakeDcMemory(dcAfter);
    const bool restUnchanged = TakeState() == state;
    const bool dcUnchanged = std::memcmp(dcBefore, dcAfter, sizeof dcBefore) == 0;
    idleGate.Processed(before, after, restUnchanged && dcUnchanged);
    dcTailGate.Processed(before, after, restUnchanged && zerosIntoDcBlocker_);
}

template <size_t Channels, class Curves>
void Saturator<Channels, Curves>::RunDcTail(size_t n) {
    // The verified block's reads left every control as they found it; this one reads the switch
    // as that block did.
    const float onPrevious = inOnOff.lastValue;
    const int bypass = BypassStateFrom(onPrevious, inOnOff.Read());
    float* dcOutputs[Channels];
    for (size_t c = 0; c < Channels; ++c) {
        float* y = outAudio[c].BeginWrite(n);
        for (size_t i = 0; i < n; ++i) y[i] = 0.0f;
        dcOutputs[c] = y;
    }
    dcBlocker_.ProcessChannels(dcOutputs, n);
    ApplyBypassRamp(inAudio, outAudio, n, bypass);
}

template <size_t Channels, class Curves>
void Saturator<Channels, Curves>::RunShelf(size_t c, float* work, size_t N) {
    if (gain_ > 1.0f) {
        // Low shelf: lows scaled by 1/G around the corner f1.
        const float k = shelves_.lowCoefficient / sqrtInverseGain_;
        const float t = 0.5f * k;
        float s = lowShelfState_[c];
        for (size_t i = 0; i < N; ++i) {
            const float v = work[i] + 1e-22f;
            const float lp = (t * v + s) / (t + 1.0f);
            const float hp = v - lp;
            work[i] = lp * inverseGain_ + hp;
            s = s + k * hp;
        }
        lowShelfState_[c] = s;
    } else if (gain_ < 1.0f) {
        // High shelf: highs scaled by G around the corner f2.
        const float k = sqrtGain_ * shelves_.highCoefficient;
        const float t = 0.5f * k;
        float s = highShelfState_[c];
        for (size_t i = 0; i < N; ++i) {
            const float v = work[i] + 1e-22f;
            const float lp = (t * v + s) / (t + 1.0f);
            const float hp = v - lp;
            work[i] = lp + gain_ * hp;
            s = s + k * hp;
        }
        highShelfState_[c] = s;
    }
}

template <size_t Channels, class Curves>
void Saturator<Channels, Curves>::ProcessBlock(size_t n) {
    const float fs = sampleRate_;

    const SwitchReading hq = ReadSwitch(inHighQuality);
    if (hq.changed) shelves_ = ComputeSaturatorShelves(fs, hq.on);

    const bool toneChanged = inTone.HasChanged();
    const float tone = inTone.Read();
    if (toneChanged) {
        gain_ = Clamp(std::exp2(tone), 0.001f, 1000.0f);
        inverseGain_ = 1.0f / gain_;
        sqrtInverseGain_ = std::sqrt(inverseGain_);
        sqrtGain_ = std::sqrt(gain_);
    }

    // A new shape fades the old one out over this block and the new one in over the next; the
    // first change after a reset is taken at once.
    const bool fadeIn = pendingShapeChange_;
    pendingShapeChange_ = false;
    bool fadeOut = false;
    if (inShape.changedMark == 0.0f && inShape.HasChanged()) {
        const float v = inShape.Read();
        if (changed_) {
            ClearChanged();
            shape_ = SaturatorShapeIndex(v);
        } else {
            pendingShapeChange_ = true;
            fadeOut = true;
        }
    } else {
        shape_ = SaturatorShapeIndex(inShape.Read());
    }

    const float onPrevious = inOnOff.lastValue;
    const int bypass = BypassStateFrom(onPrevious, inOnOff.Read());

    const SwitchReading ac = ReadSwitch(inACCoupling);
    if (ac.changed) dcBlocker_.Set(fs);

    const RampReading mix = ReadRamp(inMix);
    const float wetStart = Clamp(0.1f * mix.start, 0.0f, 1.0f);
    const float wetEnd = Clamp(0.1f * mix.end, 0.0f, 1.0f);
    const float dryStart = 1.0f - wetStart;
    const float dryEnd = 1.0f - wetEnd;
    const bool fullyWet = wetStart == 1.0f && wetEnd == 1.0f;

    const RampReading sat = ReadRamp(inSaturationGain);
    const float driveStart = driveAtStart_.Of(sat.start);
    const float driveEnd = driveAtEnd_.Of(sat.end);

    const RampReading mainGain = ReadRamp(inMainInputGain);
    float inputStart[Channels];
    float inputEnd[Channels];
    for (size_t c = 0; c < Channels; ++c) {
        // The per-channel gains are read as they stand, never ramped.
        const float g = inInputGain[c].Peek();
        inputStart[c] = fadeIn ? 0.0f : (0.2f * g) * (0.2f * mainGain.start);
        inputEnd[c] = g * mainGain.end * 0.040000003f;
    }

    const RampReading bias = ReadRamp(inBias);
    const float biasStart = Clamp(bias.start, -20.0f, 20.0f);
    const float biasEnd = Clamp(bias.end, -20.0f, 20.0f);

    const RampReading outGain = ReadRamp(inOutputGain);
    const float outStart = 0.2f * outGain.start;
    const float outEnd = fadeOut ? 0.0f : 0.2f * outGain.end;

    DriveLed(outHighQualityLed, hq.on);

    const size_t N = hq.on ? 4 * n : n;
    bool zerosIntoDcBlocker = ac.on;
    float* dcOutputs[Channels] = {};   // the channels the DC blocker takes, once all are shaped
    float work[4 * kMaxBlockSize];
    float dryCopy[4 * kMaxBlockSize];
    float single[kMaxBlockSize];
    // The ramps' values sample by sample, as their Next calls give them, so that the arithmetic
    // on them can run four samples at a time in the same order of operations.
    float r0[4 * kMaxBlockSize];
    float r1[4 * kMaxBlockSize];
    float r2[4 * kMaxBlockSize];
    float r3[4 * kMaxBlockSize];

    for (size_t c = 0; c < Channels; ++c) {
        if (!inAudio[c].IsConnected()) {
            zerosIntoDcBlocker = false;
            OutputBuffer* b = outAudio[c].Last();
            if (b->knownZeroFrames < kMaxBlockSize)
                for (float& s : b->samples) s = 0.0f;
            b->knownZeroFrames = kMaxBlockSize;
            b->frames = kMaxBlockSize;
            dcBlocker_.ClearChannel(c);
            DriveLed(outEffectLed[c], false);
            continue;
        }

        const float* x = inAudio[c].GetSamples();
        if (inAudio[c].ReadsSingleValue()) {
            for (size_t i = 0; i < n; ++i) single[i] = x[0];
            x = single;
        }

        LinearRamp driveRamp(driveStart, driveEnd, N), inputRamp(inputStart[c], inputEnd[c], N),
            biasRamp(biasStart, biasEnd, N), outRamp(outStart, outEnd, N), wetRamp(wetStart, wetEnd, N),
            dryRamp(dryStart, dryEnd, N);
        // Knobs standing through the block (the usual case) give every sample one value: the same
        // arithmetic runs on those values in one pass on each side of the curve, with no ramps.
        const bool standing = shortcutStandingKnobs && driveRamp.Stands() && inputRamp.Stands() && biasRamp.Stands() && outRamp.Stands() &&
                              wetRamp.Stands() && dryRamp.Stands();

        const float* dry = x;
        if (hq.on) {
            if (standing) {
                oversampler_.UpsampleBlock(c, x, n, dryCopy);
            } else {
                oversampler_.UpsampleBlock(c, x, n, work);
                if (!fullyWet) {
                    for (size_t i = 0; i < N; ++i) dryCopy[i] = work[i];
                }
            }
            dry = dryCopy;
        } else if (!standing) {
            for (size_t i = 0; i < n; ++i) work[i] = x[i];
        }

        // With no wet level and no shelf (whose memory follows the curve), each output sample is
        // (curve + bias) x out x 0, a zero, plus dry x level: that product alone unless it is -0
        // (a sum of zeros takes its sign from both) or not a finite number. Then only the clip
        // LED needs the curve, and only until a sample clips.
        bool dryOnly = false;   // work holds the output
        bool driven = false;    // work holds the driven samples
        bool clipped = false;
        if constexpr (CurvesTellClipping<Curves>::value) {
            const float d = driveRamp.value, g = inputRamp.value, b = biasRamp.value, r = dryRamp.value;
            // Finite drive and gain keep the driven samples of finite inputs numbers, so the curve
            // gives finite values; a smaller output gain keeps their product finite.
            if (standing && wetRamp.value == 0.0f && gain_ == 1.0f && std::fabs(outRamp.value) < 1e30f &&
                std::isfinite(d) && std::isfinite(g)) {
                const Float4 d4 = Splat4(d), g4 = Splat4(g), b4 = Splat4(b), r4 = Splat4(r);
                const Float4 largest = Splat4(FLT_MAX);
                const Mask4 minusZero = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
                Mask4 special = {};
                size_t i = 0;
                for (; i + 4 <= N; i += 4) {
                    const Float4 x = Load4(dry + i);
                    const Float4 y = x * r4;
                    special |= ~(Magnitude4(y) <= largest) | (reinterpret_cast<Mask4>(y) == minusZero);
                    Store4(work + i, y);
                    Store4(r3 + i, x * d4 * g4 - b4);
                }
                bool specialTail = false;
                for (; i < N; ++i) {
                    const float y = dry[i] * r;
                    specialTail |= !(std::fabs(y) <= FLT_MAX) || FloatBits(y) == 0x80000000u;
                    work[i] = y;
                    r3[i] = dry[i] * d * g - b;
                }
                if (!Any4(special) && !specialTail) {
                    dryOnly = true;
                    clipped = curves_.Clips(r3, N, shape_);
                } else {
                    std::memcpy(work, r3, N * sizeof(float));
                    driven = true;
                }
            }
        }

        // Knobs standing and no shelf (unity tone gain): the drive, the curve and the mix run in
        // one pass, each sample through the same operations as in the passes below.
        bool fused = false;
        if constexpr (CurvesShapeBetween<Curves>::value) {
            if (!dryOnly && !driven && standing && shortcutOnePass && gain_ == 1.0f && N % 4 == 0) {
                const Float4 d4 = Splat4(driveRamp.value), g4 = Splat4(inputRamp.value),
                             b4 = Splat4(biasRamp.value), o4 = Splat4(outRamp.value), w4 = Splat4(wetRamp.value),
                             r4 = Splat4(dryRamp.value);
                auto drive = [&](Float4 x) { return x * d4 * g4 - b4; };
                const bool wetOnly = hq.on && fullyWet;
                // Eight at a time where the processor can, the rest (four samples at most) four.
                size_t done = 0;
#if QC4_HAVE_WIDE_LANES
                if constexpr (CurvesShapeBetween8<Curves>::value) {
                    if (wideLanes_) {
                        done = N - N % 8;
                        clipped = ShapeStandingWide(dry, work, done, driveRamp.value, inputRamp.value, biasRamp.value,
                                                    outRamp.value, wetRamp.value, dryRamp.value, wetOnly);
                    }
                }
#endif
                if (done < N) {
                    if (wetOnly)
                        clipped |= curves_.ShapeBetween(dry + done, work + done, N - done, shape_, drive,
                                                        [&](Float4 y, Float4) { return (y + b4) * o4 * w4; });
                    else
                        clipped |= curves_.ShapeBetween(dry + done, work + done, N - done, shape_, drive,
                                                        [&](Float4 y, Float4 x) { return (y + b4) * o4 * w4 + x * r4; });
                }
                fused = true;
            }
        }

        if (!dryOnly && !fused) {
            if (driven) {
                // Driven above.
            } else if (standing) {
                const float d = driveRamp.value, g = inputRamp.value, b = biasRamp.value;
                const Float4 d4 = Splat4(d), g4 = Splat4(g), b4 = Splat4(b);
                size_t i = 0;
                for (; i + 4 <= N; i += 4) Store4(work + i, Load4(dry + i) * d4 * g4 - b4);
                for (; i < N; ++i) work[i] = dry[i] * d * g - b;
            } else {
                driveRamp.Fill(r0, N);
                inputRamp.Fill(r1, N);
                biasRamp.Fill(r2, N);
                size_t i = 0;
                for (; i + 4 <= N; i += 4)
                    Store4(work + i, Load4(work + i) * Load4(r0 + i) * Load4(r1 + i) - Load4(r2 + i));
                for (; i < N; ++i) work[i] = work[i] * r0[i] * r1[i] - r2[i];
            }

            clipped = curves_.ApplyCurve(work, N, shape_);
            RunShelf(c, work, N);
            if (standing) {
                const float b = biasRamp.value, o = outRamp.value, w = wetRamp.value, r = dryRamp.value;
                const Float4 b4 = Splat4(b), o4 = Splat4(o), w4 = Splat4(w), r4 = Splat4(r);
                size_t i = 0;
                if (hq.on && fullyWet) {
                    for (; i + 4 <= N; i += 4) Store4(work + i, (Load4(work + i) + b4) * o4 * w4);
                    for (; i < N; ++i) work[i] = (work[i] + b) * o * w;
                } else {
                    for (; i + 4 <= N; i += 4)
                        Store4(work + i, (Load4(work + i) + b4) * o4 * w4 + Load4(dry + i) * r4);
                    for (; i < N; ++i) work[i] = (work[i] + b) * o * w + dry[i] * r;
                }
            } else {
                // r2 still holds the bias ramp.
                outRamp.Fill(r0, N);
                wetRamp.Fill(r1, N);
                size_t i = 0;
                if (hq.on && fullyWet) {
                    for (; i + 4 <= N; i += 4)
                        Store4(work + i, (Load4(work + i) + Load4(r2 + i)) * Load4(r0 + i) * Load4(r1 + i));
                    for (; i < N; ++i) work[i] = (work[i] + r2[i]) * r0[i] * r1[i];
                } else {
                    dryRamp.Fill(r3, N);
                    for (; i + 4 <= N; i += 4)
                        Store4(work + i, (Load4(work + i) + Load4(r2 + i)) * Load4(r0 + i) * Load4(r1 + i) +
                                             Load4(dry + i) * Load4(r3 + i));
                    for (; i < N; ++i) work[i] = (work[i] + r2[i]) * r0[i] * r1[i] + dry[i] * r3[i];
                }
            }
        }

        float* y = outAudio[c].BeginWrite(n);
        if (hq.on) {
            oversampler_.DownsampleBlock(c, work, n, y);
        } else {
            for (size_t i = 0; i < n; ++i) y[i] = work[i];
        }
        if (ac.on) {
            zerosIntoDcBlocker = zerosIntoDcBlocker && AllHaveBits(y, n, 0);
            dcOutputs[c] = y;
        }

        DriveLed(outEffectLed[c], clipped);
    }
    // Both channels' DC blockers at once, after both channels are shaped.
    dcBlocker_.ProcessChannels(dcOutputs, n);

    for (size_t k = 0; k < 3; ++k) DriveLed(outShapeLed[k], shape_ == int(k));
    zerosIntoDcBlocker_ = zerosIntoDcBlocker;

    if (inAudio[0].IsConnected() && !inAudio[1].IsConnected()) {
        const float* first = outAudio[0].Last()->samples;
        float* second = outAudio[1].BeginWrite(n);
        for (size_t i = 0; i < n; ++i) second[i] = first[i];
    }

    ApplyBypassRamp(inAudio, outAudio, n, bypass);
}

}  // namespace qc4
