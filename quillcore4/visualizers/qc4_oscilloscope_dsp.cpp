#include "quillcore4/visualizers/qc4_oscilloscope_dsp.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kiv {

namespace {

// 2 pi x 0.1 Hz: the AC coupling's corner, over the sampling rate.
constexpr float kAcCorner = 0.62831855f;
// The hold keeps a frame at least this long.
constexpr float kHoldSeconds = 0.02f;
// In XY mode the ring keeps 1/60 s of points.
constexpr float kXYKeepSeconds = 0.016666668f;
// At or below the XY time base, one point per sample at 44.1 kHz (fewer above).
constexpr float kXYPointSeconds = 2.2675737e-5f;
// Fewer samples per point than this would push thousands of points for one sample.
constexpr float kMinimumStep = 1.0f / 4096.0f;
constexpr int32_t kCounterLimit = std::numeric_limits<int32_t>::max();

// A count that stops at its largest value instead of wrapping negative.
inline void Saturating(int32_t& counter) {
    if (counter < kCounterLimit) ++counter;
}

// Samples that are not numbers show as 0 instead of poisoning the trace and the filters.
inline float Finite(float x) { return std::fabs(x) <= std::numeric_limits<float>::max() ? x : 0.0f; }

inline float ClampScale(float scale) { return scale > OscilloscopeDSP::kMinimumScale ? scale : OscilloscopeDSP::kMinimumScale; }

// One-pole high-pass near 0.1 Hz; w = 1 / (1 + c / 2).
inline float AcFilter(float x, float& state, float c, float w) {
    const float y = (x - state) * w;
    state = state + c * y;
    return y;
}

inline void Extend(OscilloscopeDSP::FrameEntry& e, float v) {
    if (v > e.max)
        e.max = v;
    else if (v < e.min)
        e.min = v;
}

}  // namespace

void OscilloscopeDSP::ClearSettingsAndFilters() {
    scale1_.store(0.0f, std::memory_order_relaxed);
    scale2_.store(0.0f, std::memory_order_relaxed);
    offset1_.store(0.0f, std::memory_order_relaxed);
    offset2_.store(0.0f, std::memory_order_relaxed);
    timeBase_.store(0.0f, std::memory_order_relaxed);
    triggerSource_.store(0, std::memory_order_relaxed);
    triggerLevel_.store(0.0f, std::memory_order_relaxed);
    hasInput1_.store(false, std::memory_order_relaxed);
    hasInput2_.store(false, std::memory_order_relaxed);
    hasTriggerInput_.store(false, std::memory_order_relaxed);
    previousTrigger_ = 0.0f;
    acState1_ = acState2_ = acStateTrigger_ = 0.0f;
}

void OscilloscopeDSP::Init(float sampleRate) {
    state_ = kArmed;
    rolling_.store(0, std::memory_order_relaxed);
    ClearSettingsAndFilters();
    width_.store(150.0f, std::memory_order_relaxed);
    height_.store(100.0f, std::memory_order_relaxed);
    horizontalDivisions_.store(10.0f, std::memory_order_relaxed);
    verticalDivisions_.store(8.0f, std::memory_order_relaxed);
    holdCounter_ = 0;
    autoTriggerCounter_ = 0;
    frameReady_.store(0, std::memory_order_relaxed);
    triggerFallback_.store(0, std::memory_order_relaxed);
    readyPending_ = false;
    rollThreshold_ = 0.2f;
    autoTriggerTimeout_ = 1.0f;
    ring_.Clear();
    decimator_ = Decimator();
    SetSampleRate(sampleRate);
}

void OscilloscopeDSP::SetSampleRate(float sampleRate) {
    sampleRate_ = sampleRate;
    acCoefficient_ = kAcCorner / sampleRate;
    decimator_.sampleRate = sampleRate;
}

void OscilloscopeDSP::Reset() {
    sampleRate_ = 44100.0f;
    acCoefficient_ = 1.4247586e-5f;
    ClearSettingsAndFilters();
    holdCounter_ = 0;
    autoTriggerCounter_ = 0;
    frameReady_.store(0, std::memory_order_relaxed);
    triggerFallback_.store(0, std::memory_order_relaxed);
    readyPending_ = false;
    ring_.Clear();
    rollThreshold_ = 0.2f;
    autoTriggerTimeout_ = 1.0f;
    decimator_.phase = 0.0f;
    decimator_.step = 1.0f;
    decimator_.running = 0.0f;
    decimator_.pointEmitted = true;
    decimator_.current1 = FrameEntry();
    decimator_.current2 = FrameEntry();
}

void OscilloscopeDSP::SetWidth(int points) {
    if (points < 1) points = 1;
    if (points > kMaximumWidth) points = kMaximumWidth;
    width_.store(float(points), std::memory_order_relaxed);
}

void OscilloscopeDSP::SetHeight(int points) { height_.store(float(points < 0 ? 0 : points), std::memory_order_relaxed); }

void OscilloscopeDSP::SetHorizontalDivisions(int divisions) {
    horizontalDivisions_.store(float(divisions < 1 ? 1 : divisions), std::memory_order_relaxed);
}

void OscilloscopeDSP::SetVerticalDivisions(int divisions) {
    verticalDivisions_.store(float(divisions < 1 ? 1 : divisions), std::memory_order_relaxed);
}

void OscilloscopeDSP::SetStep(float step) { decimator_.step = step > kMinimumStep ? step : kMinimumStep; }

namespace {

// Around a change of state, samples are conditioned a chunk at a time into buffers on the stack,
// so the filters run in one tight loop and the state machine works on plain arrays.
constexpr unsigned kChunk = 16;
// The running-trace loop checks its samples for numbers this many at a time ahead of it.
constexpr unsigned kFiniteChunk = 64;
// Stands in for a channel without samples.
alignas(64) constexpr float kSilence[kFiniteChunk] = {};

// One chunk after coupling and scaling: trigger values in volts, both channels in display points.
struct Conditioned {
    alignas(64) float trigger[kChunk];
    alignas(64) float one[kChunk];
    alignas(64) float two[kChunk];
};

// Copies n samples, those that are not numbers as 0, four at a time.
inline void CopyFinite(const float* in, float* out, unsigned n) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(in + i);
        _mm_store_ps(out + i, _mm_and_ps(x, _mm_cmple_ps(_mm_and_ps(x, magnitude), largest)));
    }
    for (; i < n; ++i) out[i] = Finite(in[i]);
}

// v[i] x k for n values, four at a time.
inline void Scale(float* v, float k, unsigned n) {
    const __m128 kk = _mm_set1_ps(k);
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) _mm_store_ps(v + i, _mm_mul_ps(_mm_load_ps(v + i), kk));
    for (; i < n; ++i) v[i] = v[i] * k;
}

// The three coupling filters in one loop: their recursions are independent and overlap.
template <bool kAcTrigger, bool kAc1, bool kAc2>
void ConditionChunk(unsigned n, const float* t, const float* x1, const float* x2, float k1, float k2, float c,
                    float w, float& stateTrigger, float& state1, float& state2, Conditioned& out) {
    CopyFinite(t, out.trigger, n);
    CopyFinite(x1, out.one, n);
    CopyFinite(x2, out.two, n);
    if (kAcTrigger || kAc1 || kAc2) {
        float sT = stateTrigger, s1 = state1, s2 = state2;
        for (unsigned i = 0; i < n; ++i) {
            if (kAcTrigger) out.trigger[i] = AcFilter(out.trigger[i], sT, c, w);
            if (kAc1) out.one[i] = AcFilter(out.one[i], s1, c, w) * k1;
            if (kAc2) out.two[i] = AcFilter(out.two[i], s2, c, w) * k2;
        }
        stateTrigger = sT;
        state1 = s1;
        state2 = s2;
    }
    // Without coupling a filter's state stays cleared.
    if (!kAcTrigger) stateTrigger = 0.0f;
    if (!kAc1) state1 = 0.0f;
    if (!kAc2) state2 = 0.0f;
    // Coupled channels were scaled in the filters' loop (a vector load of values stored one at a
    // time would wait for the stores to retire).
    if (!kAc1) Scale(out.one, k1, n);
    if (!kAc2) Scale(out.two, k2, n);
}

using ConditionFunction = void (*)(unsigned, const float*, const float*, const float*, float, float, float, float,
                                   float&, float&, float&, Conditioned&);

constexpr ConditionFunction kConditionFunctions[8] = {
    ConditionChunk<false, false, false>, ConditionChunk<false, false, true>, ConditionChunk<false, true, false>,
    ConditionChunk<false, true, true>,   ConditionChunk<true, false, false>, ConditionChunk<true, false, true>,
    ConditionChunk<true, true, false>,   ConditionChunk<true, true, true>,
};

// The first of the n trigger values t that makes an edge with the value before it (previous for
// t[0]) or that finds the armed count past the timeout; armed counts the samples passed.
template <bool kRising>
unsigned FindTrigger(const float* t, unsigned n, float previous, float level, float autoLimit, int32_t& armed) {
    for (unsigned j = 0; j < n; ++j) {
        const float b = t[j];
        const bool edge = kRising ? (previous < level && level <= b) : (previous > level && level >= b);
        if (edge || float(armed) > autoLimit) return j;
        Saturating(armed);
        previous = b;
    }
    return n;
}

// a and b in the two low lanes of a vector (the others 0).
inline __m128 Pair(float a, float b) { return _mm_unpacklo_ps(_mm_set_ss(a), _mm_set_ss(b)); }

// Lane 0 of v to the word at a and lane 1 to the word at b, each as a relaxed atomic store (one
// move out of the vector for both).
inline void StorePair(uint32_t* a, uint32_t* b, __m128 v) {
    const uint64_t bits = uint64_t(_mm_cvtsi128_si64(_mm_castps_si128(v)));
    __atomic_store_n(a, uint32_t(bits), __ATOMIC_RELAXED);
    __atomic_store_n(b, uint32_t(bits >> 32), __ATOMIC_RELAXED);
}

// Extend without branches: the same result while min <= max, or both are NaN, which every entry
// keeps (a value above max cannot be below min as well).
inline void ExtendBoth(OscilloscopeDSP::FrameEntry& e, float v) {
    e.max = v > e.max ? v : e.max;
    e.min = v < e.min ? v : e.min;
}


}  // namespace

void OscilloscopeDSP::ProcessBlock(unsigned count, const float* channel1, const float* channel2, const float* trigger,
                                   int triggerSource, bool acCoupling1, bool acCoupling2, float scale1, float scale2,
                                   bool risingSlope, float triggerLevel, float timeBase, float offset1, float offset2) {
    scale1 = ClampScale(scale1);
    scale2 = ClampScale(scale2);
    scale1_.store(scale1, std::memory_order_relaxed);
    scale2_.store(scale2, std::memory_order_relaxed);
    hasInput1_.store(channel1 != nullptr, std::memory_order_relaxed);
    hasInput2_.store(channel2 != nullptr, std::memory_order_relaxed);
    hasTriggerInput_.store(trigger != nullptr, std::memory_order_relaxed);

    const float width = width_.load(std::memory_order_relaxed);
    const float height = height_.load(std::memory_order_relaxed);
    const float verticalDivisions = verticalDivisions_.load(std::memory_order_relaxed);
    const float sweep = horizontalDivisions_.load(std::memory_order_relaxed) * timeBase;
    rolling_.store(sweep >= rollThreshold_ ? 1 : 0, std::memory_order_relaxed);

    if (timeBase != timeBase_.load(std::memory_order_relaxed)) {
        if (double(sweep) > 0.1 && sweep < rollThreshold_) {
            state_ = kArmed;   // re-arm at once
            autoTriggerCounter_ = 0;
        } else {
            holdCounter_ = int32_t(kHoldSeconds * sampleRate_);   // ends a running hold
        }
    }
    timeBase_.store(timeBase, std::memory_order_relaxed);
    triggerSource_.store(triggerSource, std::memory_order_relaxed);
    triggerLevel_.store(triggerLevel, std::memory_order_relaxed);
    offset1_.store(offset1, std::memory_order_relaxed);
    offset2_.store(offset2, std::memory_order_relaxed);

    if (timeBase > kXYTimeBase)
        SetStep(sweep * sampleRate_ / width);
    else
        SetStep(std::fmax(kXYPointSeconds * sampleRate_, 1.0f));
    if (count == 0) return;

    const float c = acCoefficient_;
    const float w = 1.0f / (1.0f + c / 2.0f);
    const float holdLimit = kHoldSeconds * sampleRate_;
    const float autoLimit = autoTriggerTimeout_ * sampleRate_;
    const float traceStep = sweep * sampleRate_ / width;
    const float fullAt = width + 1.0f;
    const float rate = sampleRate_;
    const float k1 = height / (scale1 * verticalDivisions);
    const float k2 = height / (scale2 * verticalDivisions);
    const bool fallback = triggerFallback_.load(std::memory_order_relaxed) != 0;
    const bool triggerAc = (triggerSource == kTriggerChannel1 && acCoupling1) ||
                           (triggerSource == kTriggerChannel2 && acCoupling2) ||
                           (triggerSource != kTriggerChannel1 && fallback && trigger == nullptr && acCoupling1);
    const bool rollingSweep = sweep >= rollThreshold_;
    const bool xyTimeBase = !(timeBase > kXYTimeBase);
    const uint64_t mask = kRingSize - 1;
    const ConditionFunction condition =
        kConditionFunctions[(triggerAc ? 4 : 0) | (acCoupling1 ? 2 : 0) | (acCoupling2 ? 1 : 0)];

    // A screen grown while a frame fills: the frame runs on to the new width. The ring keeps no
    // more than the points asked for when the trace started, so it would never hold a full frame.
    if (state_ == kFilling && float(ring_.keep_) < fullAt) ring_.keep_ = uint64_t(fullAt);

    // The block works on local copies (kept in registers), written back after it.
    Decimator d = decimator_;
    int32_t state = state_, hold = holdCounter_, armed = autoTriggerCounter_;
    float previous = previousTrigger_, acTrigger = acStateTrigger_, ac1 = acState1_, ac2 = acState2_;
    uint64_t read = ring_.read_, write = ring_.write_, keep = ring_.keep_;
    bool pending = readyPending_;

    auto push = [&]() __attribute__((always_inline)) {
        ring_.Put(0, write, d.current1);
        ring_.Put(1, write, d.current2);
        const uint64_t n = (write + 1 - read) & mask;
        write = (write + 1) & mask;
        if (n > keep) read = (read + 1) & mask;
    };
    auto publish = [&]() {
        ring_.write_ = write;
        ring_.read_ = read;
        ring_.keep_ = keep;
        ring_.keepCount_.store(keep, std::memory_order_relaxed);
        ring_.Publish();
    };
    auto raiseReady = [&]() {
        publish();
        frameReady_.store(1, std::memory_order_release);
    };
    // Points per second at the current step (a division kept off the per-point path).
    float pointRate = d.sampleRate / d.step;
    auto setStep = [&](float step) {
        const float limited = step > kMinimumStep ? step : kMinimumStep;
        if (limited != d.step) {
            d.step = limited;
            pointRate = d.sampleRate / limited;
        }
    };
    auto restart = [&]() {
        d.phase = 0.0f;
        d.running = 0.0f;
        d.restartRequested = 1.0f;
    };
    auto enterHold = [&]() {
        if (pending) raiseReady();
        pending = false;
        hold = 0;
        state = kHolding;
    };

    const float* a1 = nullptr;   // display values of the chunk, channel 1
    const float* a2 = nullptr;   // and channel 2

    // The decimator over samples [i, end): one point per column, interpolated or with the extremes
    // of its samples. With untilFull it returns after the sample whose point fills the frame.
    // Nothing changes the step or stops the trace inside a run, so those are decided once.
    auto decimate = [&](unsigned i, unsigned end, bool untilFull) __attribute__((always_inline)) -> unsigned {
        if (i >= end) return end;
        FrameEntry& e1 = d.current1;
        FrameEntry& e2 = d.current2;
        if (d.restartRequested != 0.0f) {
            const float v1 = a1[i], v2 = a2[i];
            e1 = FrameEntry{v1, v1, v1, pointRate, 0.0f};
            e2 = FrameEntry{v2, v2, v2, pointRate, 0.0f};
            push();
            d.phase = d.step;
            d.previous1 = v1;
            d.previous2 = v2;
            d.pointEmitted = false;
            d.running = 1.0f;
            d.restartRequested = 0.0f;
        } else if (d.running == 0.0f) {
            return end;
        }
        if (d.step <= 1.0f) {
            // A sample spans one point or more.
            while (i < end) {
                const float v1 = a1[i], v2 = a2[i];
                if (d.pointEmitted) {
                    e1.min = e1.max = e1.value;
                    e2.min = e2.max = e2.value;
                    d.pointEmitted = false;
                }
                Extend(e1, v1);
                Extend(e2, v2);
                if (d.phase < 1.0f) {
                    e1.slope = (v1 - e1.value) * pointRate;
                    e2.slope = (v2 - e2.value) * pointRate;
                    e1.pointRate = e2.pointRate = pointRate;
                    e1.value = v1;
                    e2.value = v2;
                    push();
                    d.phase = d.phase + d.step;
                    e1.slope = e2.slope = 0.0f;
                    e1.min = e1.max = e1.value;
                    e2.min = e2.max = e2.value;
                    while (d.phase < 1.0f) {
                        push();
                        d.phase += d.step;
                    }
                    d.pointEmitted = true;
                }
                d.phase = d.phase - 1.0f;
                ++i;
                if (untilFull && float((write - read) & mask) >= fullAt) return i;
            }
            return end;
        }
        // Several samples per point: the state lives in locals for the run.
        const float step = d.step;
        float phase = d.phase, previous1 = d.previous1, previous2 = d.previous2;
        bool emitted = d.pointEmitted;
        FrameEntry p1 = e1, p2 = e2;
        unsigned stop = end;
        while (i < end) {
            if (phase > 0.0f) {
                // A sample before the next point only widens its extremes.
                if (emitted) {
                    p1.min = p1.max = p1.value;
                    p2.min = p2.max = p2.value;
                    emitted = false;
                }
                const float v1 = a1[i], v2 = a2[i];
                ExtendBoth(p1, v1);
                ExtendBoth(p2, v2);
                previous1 = v1;
                previous2 = v2;
                phase = phase - 1.0f;
                ++i;
            } else {
                // The point lies between the previous sample and this one.
                const float v1 = a1[i], v2 = a2[i];
                const float u1 = v1 + (v1 - previous1) * phase;
                const float u2 = v2 + (v2 - previous2) * phase;
                if (emitted) {
                    p1.min = p1.max = p1.value;
                    p2.min = p2.max = p2.value;
                }
                p1.slope = (u1 - p1.value) * pointRate;
                p2.slope = (u2 - p2.value) * pointRate;
                p1.pointRate = p2.pointRate = pointRate;
                p1.value = u1;
                p2.value = u2;
                ExtendBoth(p1, u1);
                ExtendBoth(p2, u2);
                ring_.Put(0, write, p1);
                ring_.Put(1, write, p2);
                const uint64_t n = (write + 1 - read) & mask;
                write = (write + 1) & mask;
                if (n > keep) read = (read + 1) & mask;
                emitted = true;
                previous1 = v1;
                previous2 = v2;
                phase = phase + step - 1.0f;
                ++i;
                if (untilFull && float((write - read) & mask) >= fullAt) {
                    stop = i;
                    break;
                }
            }
        }
        d.phase = phase;
        d.previous1 = previous1;
        d.previous2 = previous2;
        d.pointEmitted = emitted;
        e1 = p1;
        e2 = p2;
        return stop;
    };

    // A running trace whose state's steps change nothing (XY, rolling, or filling until the frame
    // is full): the coupling and the decimator run in one loop, so that the filters' recursions
    // overlap the points' work sample by sample. It takes runCount samples from runFrom, or with
    // runUntilFull stops after the sample whose point fills the frame, and leaves the number
    // taken in runTaken.
    unsigned runFrom = 0, runCount = 0, runTaken = 0;
    bool runUntilFull = false;
    auto traceRun = [&](auto couplingT, auto coupling1, auto coupling2) {
        constexpr bool kAcT = decltype(couplingT)::value, kAc1 = decltype(coupling1)::value,
                       kAc2 = decltype(coupling2)::value;
        const float zero = 0.0f;
        const float* tp = trigger ? trigger : &zero;
        const size_t st = trigger ? 1 : 0;
        // Locals, not the captured references: the loop then keeps them in registers. Both
        // channels' points go side by side in the two low lanes of a vector: each lane computes
        // exactly what the scalar code did, and a field of both goes to the ring in one move.
        float sT = acTrigger, sA = ac1, sB = ac2, last = previous;
        const float cc = c, ww = w, rateNow = pointRate;
        const __m128 scales = Pair(k1, k2);
        const __m128 rates = _mm_set1_ps(pointRate);
        uint32_t rateBits;
        std::memcpy(&rateBits, &rateNow, sizeof rateBits);
        uint64_t wr = write, rd = read;
        const uint64_t kp = keep;
        const float step = d.step;
        float phase = d.phase;
        bool emitted = d.pointEmitted;
        __m128 value = Pair(d.current1.value, d.current2.value);
        __m128 lo = Pair(d.current1.min, d.current2.min);
        __m128 hi = Pair(d.current1.max, d.current2.max);
        __m128 slope = Pair(d.current1.slope, d.current2.slope);
        __m128 before = Pair(d.previous1, d.previous2);
        float rate1 = d.current1.pointRate, rate2 = d.current2.pointRate;
        auto put = [&]() __attribute__((always_inline)) {
            uint32_t* const a = ring_.entries_[0][wr];
            uint32_t* const b = ring_.entries_[1][wr];
            StorePair(a + 0, b + 0, value);
            StorePair(a + 1, b + 1, lo);
            StorePair(a + 2, b + 2, hi);
            __atomic_store_n(a + 3, rateBits, __ATOMIC_RELAXED);
            __atomic_store_n(b + 3, rateBits, __ATOMIC_RELAXED);
            StorePair(a + 4, b + 4, slope);
            const uint64_t n = (wr + 1 - rd) & mask;
            wr = (wr + 1) & mask;
            if (n > kp) rd = (rd + 1) & mask;
        };
        // The checks for numbers go four at a time ahead of the loop, a chunk at a time.
        alignas(16) float finite1[kFiniteChunk], finite2[kFiniteChunk];
        const unsigned from = runFrom, total = runCount;
        const bool untilFull = runUntilFull;
        unsigned i = 0;
        bool full = false;
        while (i < total && !full) {
            const unsigned n = total - i < kFiniteChunk ? total - i : kFiniteChunk;
            CopyFinite(channel1 ? channel1 + from + i : kSilence, finite1, n);
            CopyFinite(channel2 ? channel2 + from + i : kSilence, finite2, n);
            const float* tn = tp + (from + i) * st;
            unsigned j = 0;
            for (; j < n; ++j) {
                const float x1 = finite1[j], x2 = finite2[j];
                if (kAcT) last = AcFilter(Finite(tn[j * st]), sT, cc, ww);
                const float y1 = kAc1 ? AcFilter(x1, sA, cc, ww) : x1;
                const float y2 = kAc2 ? AcFilter(x2, sB, cc, ww) : x2;
                const __m128 v = _mm_mul_ps(Pair(y1, y2), scales);
                if (step <= 1.0f) {
                    // A sample spans one point or more.
                    if (emitted) {
                        lo = hi = value;
                        emitted = false;
                    }
                    hi = _mm_max_ps(v, hi);
                    lo = _mm_min_ps(v, lo);
                    if (phase < 1.0f) {
                        slope = _mm_mul_ps(_mm_sub_ps(v, value), rates);
                        rate1 = rate2 = rateNow;
                        value = v;
                        put();
                        phase = phase + step;
                        slope = _mm_setzero_ps();
                        lo = hi = value;
                        while (phase < 1.0f) {
                            put();
                            phase += step;
                        }
                        emitted = true;
                    }
                    phase = phase - 1.0f;
                } else if (phase > 0.0f) {
                    if (emitted) {
                        lo = hi = value;
                        emitted = false;
                    }
                    hi = _mm_max_ps(v, hi);
                    lo = _mm_min_ps(v, lo);
                    before = v;
                    phase = phase - 1.0f;
                } else {
                    // The point lies between the previous sample and this one.
                    const __m128 u = _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(v, before), _mm_set1_ps(phase)));
                    if (emitted) lo = hi = value;
                    slope = _mm_mul_ps(_mm_sub_ps(u, value), rates);
                    rate1 = rate2 = rateNow;
                    value = u;
                    hi = _mm_max_ps(u, hi);
                    lo = _mm_min_ps(u, lo);
                    put();
                    emitted = true;
                    before = v;
                    phase = phase + step - 1.0f;
                }
                if (untilFull && float((wr - rd) & mask) >= fullAt) {
                    full = true;
                    ++j;
                    break;
                }
            }
            i += j;
        }
        runTaken = i;
        write = wr;
        read = rd;
        // Uncoupled, only the last trigger value matters (for the next block's edge).
        if (!kAcT) last = Finite(tp[(from + i - 1) * st]);
        acTrigger = kAcT ? sT : 0.0f;
        ac1 = kAc1 ? sA : 0.0f;
        ac2 = kAc2 ? sB : 0.0f;
        previous = last;
        d.phase = phase;
        d.pointEmitted = emitted;
        alignas(16) float lanes[5][4];
        _mm_store_ps(lanes[0], value);
        _mm_store_ps(lanes[1], lo);
        _mm_store_ps(lanes[2], hi);
        _mm_store_ps(lanes[3], slope);
        _mm_store_ps(lanes[4], before);
        d.current1 = FrameEntry{lanes[0][0], lanes[1][0], lanes[2][0], rate1, lanes[3][0]};
        d.current2 = FrameEntry{lanes[0][1], lanes[1][1], lanes[2][1], rate2, lanes[3][1]};
        d.previous1 = lanes[4][0];
        d.previous2 = lanes[4][1];
    };
    using Off = std::false_type;
    using On = std::true_type;
    auto runTrace = [&](unsigned from, unsigned n, bool untilFull) -> unsigned {
        runFrom = from;
        runCount = n;
        runUntilFull = untilFull;
        auto pickTwo = [&](auto t, auto one) {
            if (acCoupling2)
                traceRun(t, one, On());
            else
                traceRun(t, one, Off());
        };
        auto pickOne = [&](auto t) {
            if (acCoupling1)
                pickTwo(t, On());
            else
                pickTwo(t, Off());
        };
        if (triggerAc)
            pickOne(On());
        else
            pickOne(Off());
        return runTaken;
    };

    // While the trace is stopped and the engine holds or waits for an edge, only the filters'
    // states, the counters and the trigger test move: one loop does them sample by sample, so the
    // filters' recursions overlap the rest. It returns at the first sample whose step starts a
    // trace (or at n); from that sample on the general state machine takes over.
    auto idleRun = [&](unsigned base, unsigned n) -> unsigned {
        const float cc = c, ww = w, level = triggerLevel;
        float sT = acTrigger, sA = ac1, sB = ac2, last = previous;
        int32_t st = state, hd = hold, ar = armed;
        unsigned j = 0;
        for (; j < n; ++j) {
            const float vt = trigger ? Finite(trigger[base + j]) : 0.0f;
            float nT = 0.0f;
            float b = vt;
            if (triggerAc) {
                nT = sT;
                b = AcFilter(vt, nT, cc, ww);
            }
            if (st == kHolding) {
                if (float(hd) < holdLimit || frameReady_.load(std::memory_order_relaxed) != 0) {
                    Saturating(hd);
                } else {
                    st = kArmed;
                    ar = 0;
                }
            } else {
                if (rollingSweep || xyTimeBase) break;
                const bool edge = risingSlope ? (last < level && level <= b) : (last > level && level >= b);
                if (edge || float(ar) > autoLimit) break;
                Saturating(ar);
            }
            sT = nT;
            if (acCoupling1) {
                AcFilter(channel1 ? Finite(channel1[base + j]) : 0.0f, sA, cc, ww);
            } else {
                sA = 0.0f;
            }
            if (acCoupling2) {
                AcFilter(channel2 ? Finite(channel2[base + j]) : 0.0f, sB, cc, ww);
            } else {
                sB = 0.0f;
            }
            last = b;
        }
        acTrigger = sT;
        ac1 = sA;
        ac2 = sB;
        previous = last;
        state = st;
        hold = hd;
        armed = ar;
        return j;
    };

    Conditioned samples;
    a1 = samples.one;
    a2 = samples.two;
    // The block in stretches: idle and running-trace stretches by their own loops, whatever else
    // (the samples around a change of state) a chunk at a time by the general state machine.
    for (unsigned base = 0; base < count;) {
        const bool traceRunning = d.running != 0.0f && d.restartRequested == 0.0f;
        if (!traceRunning && d.restartRequested == 0.0f && (state == kHolding || state == kArmed)) {
            base += idleRun(base, count - base);
            if (base == count) break;
        } else if (traceRunning && ((state == kXY && xyTimeBase) || (state == kRolling && rollingSweep))) {
            if (state == kRolling) setStep(traceStep);
            pending = true;   // raised once at the end of the block
            base += runTrace(base, count - base, false);
            continue;
        } else if (traceRunning && state == kFilling && float((write - read) & mask) < fullAt) {
            base += runTrace(base, count - base, true);
            continue;
        }
        const unsigned n = count - base < kChunk ? count - base : kChunk;
        condition(n, trigger ? trigger + base : kSilence, channel1 ? channel1 + base : kSilence,
                  channel2 ? channel2 + base : kSilence, k1, k2, c, w, acTrigger, ac1, ac2, samples);
        const float* t = samples.trigger;

        // The state machine in runs: the state's step for sample i (which may change the state),
        // then the samples up to the next change, whose steps change nothing; the decimator takes
        // every run.
        unsigned i = 0;
        while (i < n) {
            unsigned end = i + 1;
            bool untilFull = false;
            switch (state) {
                case kArmed:
                    if (rollingSweep) {
                        setStep(traceStep);
                        restart();
                        keep = uint64_t(width + 1.0f);
                        read = (write - keep) & mask;   // the last width + 1 points show at once
                        ring_.xyFlag_.store(0, std::memory_order_relaxed);
                        state = kRolling;
                    } else if (!xyTimeBase) {
                        const float before = i == 0 ? previous : t[i - 1];
                        end = i + (risingSlope ? FindTrigger<true>(t + i, n - i, before, triggerLevel, autoLimit, armed)
                                               : FindTrigger<false>(t + i, n - i, before, triggerLevel, autoLimit, armed));
                        if (end == i) {
                            setStep(traceStep);
                            restart();
                            keep = uint64_t(width + 1.0f);
                            read = write;
                            ring_.xyFlag_.store(0, std::memory_order_relaxed);
                            state = kFilling;
                            Saturating(armed);
                            end = i + 1;
                        }
                    } else {
                        d.phase = 0.0f;
                        setStep(1.0f);
                        d.running = 0.0f;
                        d.restartRequested = 1.0f;
                        keep = uint64_t(kXYKeepSeconds * rate);
                        read = write;
                        ring_.xyFlag_.store(1, std::memory_order_relaxed);
                        state = kXY;
                    }
                    break;
                case kFilling:
                    if (float((write - read) & mask) >= fullAt) {
                        d.running = 0.0f;   // the trace stops
                        raiseReady();
                        hold = 0;
                        state = kHolding;
                    } else {
                        end = n;
                        untilFull = true;
                    }
                    break;
                case kHolding:
                    end = i;
                    while (end < n && (float(hold) < holdLimit || frameReady_.load(std::memory_order_relaxed) != 0)) {
                        Saturating(hold);
                        ++end;
                    }
                    if (end == i) {
                        state = kArmed;
                        armed = 0;
                        end = i + 1;
                    }
                    break;
                case kXY:
                    if (xyTimeBase) {
                        pending = true;   // raised once at the end of the block
                        end = n;
                    } else {
                        enterHold();
                    }
                    break;
                case kRolling:
                    if (rollingSweep) {
                        setStep(traceStep);
                        pending = true;   // raised once at the end of the block
                        end = n;
                    } else {
                        enterHold();
                    }
                    break;
                default:
                    state = kArmed;
                    break;
            }
            i = decimate(i, end, untilFull);
        }
        previous = t[n - 1];
        base += n;
    }

    decimator_ = d;
    state_ = state;
    holdCounter_ = hold;
    autoTriggerCounter_ = armed;
    previousTrigger_ = previous;
    acStateTrigger_ = acTrigger;
    acState1_ = ac1;
    acState2_ = ac2;
    if (pending)
        raiseReady();
    else
        publish();
    readyPending_ = false;
}

}  // namespace kiv
