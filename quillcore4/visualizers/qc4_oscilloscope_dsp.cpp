#include "quillcore4/visualizers/qc4_oscilloscope_dsp.h"

#include <cmath>
#include <cstdint>
#include <limits>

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

void OscilloscopeDSP::Init(float sampleRate) {
    state_ = kArmed;
    rolling_.store(0, std::memory_order_relaxed);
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
    width_.store(150.0f, std::memory_order_relaxed);
    height_.store(100.0f, std::memory_order_relaxed);
    horizontalDivisions_.store(10.0f, std::memory_order_relaxed);
    verticalDivisions_.store(8.0f, std::memory_order_relaxed);
    holdCounter_ = 0;
    autoTriggerCounter_ = 0;
    frameReady_.store(0, std::memory_order_relaxed);
    triggerFallback_.store(0, std::memory_order_relaxed);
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
    holdCounter_ = 0;
    autoTriggerCounter_ = 0;
    frameReady_.store(0, std::memory_order_relaxed);
    triggerFallback_.store(0, std::memory_order_relaxed);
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
    const float k1 = height / (scale1 * verticalDivisions);
    const float k2 = height / (scale2 * verticalDivisions);
    const bool fallback = triggerFallback_.load(std::memory_order_relaxed) != 0;
    const bool triggerAc = (triggerSource == kTriggerChannel1 && acCoupling1) ||
                           (triggerSource == kTriggerChannel2 && acCoupling2) ||
                           (triggerSource != kTriggerChannel1 && fallback && trigger == nullptr && acCoupling1);

    for (unsigned i = 0; i < count; ++i) {
        const float t = trigger ? Finite(trigger[i]) : 0.0f;
        float b;
        if (triggerAc) {
            b = AcFilter(t, acStateTrigger_, c, w);
        } else {
            b = t;
            acStateTrigger_ = 0.0f;
        }
        const float x1 = channel1 ? Finite(channel1[i]) : 0.0f;
        const float x2 = channel2 ? Finite(channel2[i]) : 0.0f;
        float c1 = x1, c2 = x2;
        if (acCoupling1)
            c1 = AcFilter(x1, acState1_, c, w);
        else
            acState1_ = 0.0f;
        if (acCoupling2)
            c2 = AcFilter(x2, acState2_, c, w);
        else
            acState2_ = 0.0f;

        // The trigger test of the armed state reads the level and slope of this block.
        if (state_ == kArmed && !(sweep >= rollThreshold_) && timeBase > kXYTimeBase) {
            const bool edge = risingSlope ? (previousTrigger_ < triggerLevel && triggerLevel <= b)
                                          : (previousTrigger_ > triggerLevel && triggerLevel >= b);
            if (edge || float(autoTriggerCounter_) > autoTriggerTimeout_ * sampleRate_) {
                SetStep(sweep * sampleRate_ / width);
                RestartDecimator();
                const uint64_t keep = uint64_t(width + 1.0f);
                ring_.keepCount_.store(keep, std::memory_order_relaxed);
                ring_.readIndex_.store(ring_.writeIndex_.load(std::memory_order_relaxed), std::memory_order_release);
                ring_.xyFlag_.store(0, std::memory_order_relaxed);
                state_ = kFilling;
            }
            Saturating(autoTriggerCounter_);
        } else {
            StepState(b, sweep, width, timeBase);
        }
        AddSample(c1 * k1, c2 * k2);
        previousTrigger_ = b;
    }
}

void OscilloscopeDSP::StepState(float, float sweep, float width, float timeBase) {
    switch (state_) {
        case kArmed:
            if (sweep >= rollThreshold_) {
                SetStep(sweep * sampleRate_ / width);
                RestartDecimator();
                const uint64_t keep = uint64_t(width + 1.0f);
                ring_.keepCount_.store(keep, std::memory_order_relaxed);
                // The last width + 1 points show at once.
                ring_.readIndex_.store(FrameRing::Subtract(ring_.writeIndex_.load(std::memory_order_relaxed), keep),
                                       std::memory_order_release);
                ring_.xyFlag_.store(0, std::memory_order_relaxed);
                state_ = kRolling;
            } else {
                decimator_.phase = 0.0f;
                decimator_.step = 1.0f;
                decimator_.running = 0.0f;
                decimator_.restartRequested = 1.0f;
                ring_.keepCount_.store(uint64_t(kXYKeepSeconds * sampleRate_), std::memory_order_relaxed);
                ring_.readIndex_.store(ring_.writeIndex_.load(std::memory_order_relaxed), std::memory_order_release);
                ring_.xyFlag_.store(1, std::memory_order_relaxed);
                state_ = kXY;
            }
            break;
        case kFilling: {
            const uint64_t filled = FrameRing::Subtract(ring_.writeIndex_.load(std::memory_order_relaxed),
                                                        ring_.readIndex_.load(std::memory_order_relaxed));
            if (float(filled) >= width + 1.0f) {
                decimator_.running = 0.0f;   // the trace stops
                frameReady_.store(1, std::memory_order_release);
                holdCounter_ = 0;
                state_ = kHolding;
            }
            break;
        }
        case kHolding:
            if (float(holdCounter_) < kHoldSeconds * sampleRate_ || frameReady_.load(std::memory_order_relaxed) != 0) {
                Saturating(holdCounter_);
            } else {
                state_ = kArmed;
                autoTriggerCounter_ = 0;
            }
            break;
        case kXY:
            if (timeBase <= kXYTimeBase) {
                frameReady_.store(1, std::memory_order_release);
            } else {
                holdCounter_ = 0;
                state_ = kHolding;
            }
            break;
        case kRolling:
            if (sweep >= rollThreshold_) {
                SetStep(sweep * sampleRate_ / width);
                frameReady_.store(1, std::memory_order_release);
            } else {
                holdCounter_ = 0;
                state_ = kHolding;
            }
            break;
        default:
            state_ = kArmed;
            break;
    }
}

void OscilloscopeDSP::AddSample(float a, float b) {
    Decimator& d = decimator_;
    if (d.restartRequested != 0.0f) {
        d.current1 = FrameEntry{a, a, a, d.sampleRate / d.step, 0.0f};
        d.current2 = FrameEntry{b, b, b, d.sampleRate / d.step, 0.0f};
        ring_.Push(d.current1, d.current2);
        d.phase = d.step;
        d.previous1 = a;
        d.previous2 = b;
        d.pointEmitted = false;
        d.running = 1.0f;
        d.restartRequested = 0.0f;
    } else if (d.running == 0.0f) {
        return;
    }
    FrameEntry& e1 = d.current1;
    FrameEntry& e2 = d.current2;
    if (d.step <= 1.0f) {
        if (d.pointEmitted) {
            e1.min = e1.max = e1.value;
            e2.min = e2.max = e2.value;
            d.pointEmitted = false;
        }
        Extend(e1, a);
        Extend(e2, b);
        if (d.phase < 1.0f) {
            const float rate = d.sampleRate / d.step;
            e1.slope = (a - e1.value) * rate;
            e2.slope = (b - e2.value) * rate;
            e1.pointRate = e2.pointRate = rate;
            e1.value = a;
            e2.value = b;
            ring_.Push(e1, e2);
            d.phase = d.phase + d.step;
            e1.slope = e2.slope = 0.0f;
            e1.min = e1.max = e1.value;
            e2.min = e2.max = e2.value;
            while (d.phase < 1.0f) {
                ring_.Push(e1, e2);
                d.phase += d.step;
            }
            d.pointEmitted = true;
        }
        d.phase = d.phase - 1.0f;
        return;
    }
    if (d.phase > 0.0f) {
        if (d.pointEmitted) {
            e1.min = e1.max = e1.value;
            e2.min = e2.max = e2.value;
            d.pointEmitted = false;
        }
        Extend(e1, a);
        Extend(e2, b);
        d.previous1 = a;
        d.previous2 = b;
        d.phase = d.phase - 1.0f;
        return;
    }
    // The point lies between the previous sample and this one.
    const float u1 = a + (a - d.previous1) * d.phase;
    const float u2 = b + (b - d.previous2) * d.phase;
    if (d.pointEmitted) {
        e1.min = e1.max = e1.value;
        e2.min = e2.max = e2.value;
        d.pointEmitted = false;
    }
    const float rate = d.sampleRate / d.step;
    e1.slope = (u1 - e1.value) * rate;
    e2.slope = (u2 - e2.value) * rate;
    e1.pointRate = e2.pointRate = rate;
    e1.value = u1;
    e2.value = u2;
    Extend(e1, u1);
    Extend(e2, u2);
    ring_.Push(e1, e2);
    d.pointEmitted = true;
    d.previous1 = a;
    d.previous2 = b;
    d.phase = d.phase + d.step - 1.0f;
}

}  // namespace kiv
