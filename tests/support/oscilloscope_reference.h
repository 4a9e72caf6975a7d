// The scope capture engine as it was before block-wise capture: a frozen copy, kept only as the
// reference the fast engine must reproduce point for point. Change nothing here.
#pragma once

#include <cmath>
#include <limits>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace scope_reference {

class OscilloscopeDSP {
public:
    /// Capture states.
    enum State : int32_t { kArmed = 0, kFilling = 1, kHolding = 2, kXY = 3, kRolling = 4 };
    /// Trigger sources (which channel's coupling the trigger samples follow).
    enum TriggerSource : int32_t { kTriggerExternal = 0, kTriggerChannel1 = 1, kTriggerChannel2 = 2 };
    /// Entries per channel of the ring.
    static constexpr uint64_t kRingSize = 4096;
    /// Time bases at or below this many seconds per division plot channel 1 against channel 2.
    static constexpr float kXYTimeBase = 1.1e-5f;
    /// The smallest scale (volts per division) a block uses: 0 or less would divide by zero.
    static constexpr float kMinimumScale = 1e-6f;
    /// The widest trace: width + 1 points must fit the ring.
    static constexpr int kMaximumWidth = int(kRingSize) - 2;

    /// One point of one channel.
    struct FrameEntry {
        float value = 0.0f;       ///< display value at the point's instant (points, up positive)
        float min = 0.0f;         ///< smallest display value since the previous point
        float max = 0.0f;         ///< largest display value since the previous point
        float pointRate = 0.0f;   ///< points per second when the point was made
        float slope = 0.0f;       ///< change from the previous point, display units per second
    };

    /// The points of both channels; read by displays while the feeding thread writes.
    class FrameRing {
    public:
        /// (index + n) modulo the ring size.
        static uint64_t Add(uint64_t index, uint64_t n) { return (index + n) & (kRingSize - 1); }
        /// (index - n) modulo the ring size.
        static uint64_t Subtract(uint64_t index, uint64_t n) { return (index - n) & (kRingSize - 1); }

        /// First entry of the frame (any thread).
        uint64_t GetReadIndex() const { return readIndex_.load(std::memory_order_acquire); }
        /// One past the newest entry (any thread; the entries before it are complete).
        uint64_t GetWriteIndex() const { return writeIndex_.load(std::memory_order_acquire); }
        /// True while the engine plots XY (any thread).
        bool IsFreeRunning() const { return xyFlag_.load(std::memory_order_relaxed) != 0; }
        /// The largest number of entries the ring keeps.
        uint64_t GetKeepCount() const { return keepCount_.load(std::memory_order_relaxed); }
        /// A copy of entry index of channel 0 or 1 (unchecked).
        FrameEntry GetEntry(uint64_t index, int channel) const {
            const uint32_t* w = entries_[channel][index & (kRingSize - 1)];
            FrameEntry e;
            e.value = Load(w + 0);
            e.min = Load(w + 1);
            e.max = Load(w + 2);
            e.pointRate = Load(w + 3);
            e.slope = Load(w + 4);
            return e;
        }

    private:
        friend class OscilloscopeDSP;
        static float Load(const uint32_t* word) {
            const uint32_t bits = __atomic_load_n(word, __ATOMIC_RELAXED);
            float v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        static void Store(uint32_t* word, float v) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            __atomic_store_n(word, bits, __ATOMIC_RELAXED);
        }
        void Put(int channel, uint64_t index, const FrameEntry& e) {
            uint32_t* w = entries_[channel][index];
            Store(w + 0, e.value);
            Store(w + 1, e.min);
            Store(w + 2, e.max);
            Store(w + 3, e.pointRate);
            Store(w + 4, e.slope);
        }
        // Feeding thread: appends one entry per channel, dropping the oldest beyond keepCount.
        // The indices become visible to displays with Publish.
        void Push(const FrameEntry& first, const FrameEntry& second) {
            Put(0, write_, first);
            Put(1, write_, second);
            const uint64_t n = Add(write_, 1 - read_);
            write_ = Add(write_, 1);
            if (n > keep_) read_ = Add(read_, 1);
        }
        // Feeding thread: makes the entries pushed so far and the indices visible.
        void Publish() {
            writeIndex_.store(write_, std::memory_order_release);
            readIndex_.store(read_, std::memory_order_release);
        }
        // Feeding thread: the frame starts at index (published with the next Publish).
        void SetRead(uint64_t index) { read_ = index & (kRingSize - 1); }
        // Feeding thread: the largest number of entries kept.
        void SetKeep(uint64_t keep) {
            keep_ = keep;
            keepCount_.store(keep, std::memory_order_relaxed);
        }
        void Clear() {
            read_ = write_ = keep_ = 0;
            readIndex_.store(0, std::memory_order_relaxed);
            writeIndex_.store(0, std::memory_order_relaxed);
            keepCount_.store(0, std::memory_order_relaxed);
            xyFlag_.store(0, std::memory_order_relaxed);
            for (auto& channel : entries_)
                for (auto& entry : channel)
                    for (uint32_t& word : entry) __atomic_store_n(&word, 0u, __ATOMIC_RELAXED);
        }

        // The feeding thread's own indices and keep count; displays see the published ones.
        uint64_t read_ = 0, write_ = 0, keep_ = 0;
        std::atomic<uint64_t> readIndex_{0};
        std::atomic<uint64_t> writeIndex_{0};
        std::atomic<uint64_t> keepCount_{0};
        std::atomic<uint8_t> xyFlag_{0};
        // Five float words per entry (FrameEntry's order), accessed as relaxed atomics.
        uint32_t entries_[2][kRingSize][5] = {};
    };

    OscilloscopeDSP() { Init(44100.0f); }
    OscilloscopeDSP(const OscilloscopeDSP&) = delete;
    OscilloscopeDSP& operator=(const OscilloscopeDSP&) = delete;

    // ---- Set-up (the owner; the geometry setters also from a display's thread) ----------------

    /// Puts every field to its initial value for sampleRate.
    void Init(float sampleRate);
    /// New rate: the AC filters' coefficient and the decimator follow it; nothing else changes.
    void SetSampleRate(float sampleRate);
    /// Back to 44.1 kHz and empty (for an owner that redraws from scratch); keeps state, rolling,
    /// geometry and divisions.
    void Reset();
    /// Display width in points, one point per column (1 .. kMaximumWidth).
    void SetWidth(int points);
    /// Display height in points (0 or more).
    void SetHeight(int points);
    /// Horizontal divisions of the sweep (1 or more).
    void SetHorizontalDivisions(int divisions);
    /// Vertical divisions of the screen (1 or more).
    void SetVerticalDivisions(int divisions);
    /// Sweeps (divisions x time base) of this many seconds and more roll.
    void SetRollThreshold(float seconds) { rollThreshold_ = seconds; }
    /// Armed this long without an edge, the trace starts anyway.
    void SetAutoTriggerTimeout(float seconds) { autoTriggerTimeout_ = seconds; }
    /// Lets an external trigger without samples follow channel 1's coupling (set once).
    void EnableTriggerFallback() { triggerFallback_.store(1, std::memory_order_relaxed); }

    // ---- Capture (the feeding thread) ----------------------------------------------------------

    /// Captures count samples of up to two channels (null: no input) with the trigger samples the
    /// caller chose (null: none); triggerSource only picks whose coupling the trigger follows.
    void ProcessBlock(unsigned count, const float* channel1, const float* channel2, const float* trigger,
                      int triggerSource, bool acCoupling1, bool acCoupling2, float scale1, float scale2,
                      bool risingSlope, float triggerLevel, float timeBase, float offset1, float offset2);

    // ---- Hand-over and read-out (the display thread) -------------------------------------------

    /// True when a frame may be taken.
    bool IsFrameReady() const { return frameReady_.load(std::memory_order_acquire) != 0; }
    /// The display took the frame.
    void ClearFrameReady() { frameReady_.store(0, std::memory_order_release); }
    /// The ring.
    const FrameRing& GetFrameRing() const { return ring_; }
    /// Values of the last block.
    float GetScale1() const { return scale1_.load(std::memory_order_relaxed); }
    /// See GetScale1.
    float GetScale2() const { return scale2_.load(std::memory_order_relaxed); }
    /// Vertical offset of channel 1 (fraction of the display height).
    float GetOffset1() const { return offset1_.load(std::memory_order_relaxed); }
    /// See GetOffset1.
    float GetOffset2() const { return offset2_.load(std::memory_order_relaxed); }
    /// The last block received channel-1 samples.
    bool HasInput1() const { return hasInput1_.load(std::memory_order_relaxed); }
    /// The last block received channel-2 samples.
    bool HasInput2() const { return hasInput2_.load(std::memory_order_relaxed); }
    /// The last block received trigger samples.
    bool HasTriggerInput() const { return hasTriggerInput_.load(std::memory_order_relaxed); }
    /// Trigger source of the last block.
    int GetTriggerSource() const { return triggerSource_.load(std::memory_order_relaxed); }
    /// Trigger level of the last block, volts.
    float GetTriggerLevel() const { return triggerLevel_.load(std::memory_order_relaxed); }
    /// Seconds per division of the last block.
    float GetTimeBase() const { return timeBase_.load(std::memory_order_relaxed); }
    /// The last block's sweep reached the roll threshold.
    bool IsRolling() const { return rolling_.load(std::memory_order_relaxed) != 0; }
    /// Whether EnableTriggerFallback was called.
    bool HasTriggerFallback() const { return triggerFallback_.load(std::memory_order_relaxed) != 0; }

    // ---- For tests and displays ------------------------------------------------------------------

    /// Capture state (feeding thread; tests).
    int GetState() const { return state_; }
    /// Samples spent holding (feeding thread; tests).
    int32_t GetHoldCounter() const { return holdCounter_; }
    /// Samples spent armed since the last re-arm (feeding thread; tests).
    int32_t GetAutoTriggerCounter() const { return autoTriggerCounter_; }
    /// Geometry as set.
    float GetWidth() const { return width_.load(std::memory_order_relaxed); }
    /// See GetWidth.
    float GetHeight() const { return height_.load(std::memory_order_relaxed); }
    /// Rate the engine captures at.
    float GetSampleRate() const { return sampleRate_; }
    /// Puts the capture in a state with its counters (tests of long runs).
    void SetStateForTest(int state, int32_t holdCounter, int32_t autoTriggerCounter) {
        state_ = state;
        holdCounter_ = holdCounter;
        autoTriggerCounter_ = autoTriggerCounter;
    }

private:
    struct Decimator {
        float phase = 0.0f;             // samples to go until the next point
        float step = 1.0f;              // samples per point
        float running = 0.0f;           // 0 or 1
        float restartRequested = 0.0f;  // 0 or 1
        float sampleRate = 44100.0f;
        bool pointEmitted = true;
        float previous1 = 0.0f, previous2 = 0.0f;
        FrameEntry current1, current2;
    };

    void SetStep(float step);

    int32_t state_ = kArmed;
    std::atomic<int32_t> rolling_{0};
    std::atomic<float> scale1_{0.0f}, scale2_{0.0f};
    std::atomic<float> offset1_{0.0f}, offset2_{0.0f};
    std::atomic<float> timeBase_{0.0f};
    std::atomic<int32_t> triggerSource_{0};
    std::atomic<float> triggerLevel_{0.0f};
    std::atomic<bool> hasInput1_{false}, hasInput2_{false}, hasTriggerInput_{false};
    float previousTrigger_ = 0.0f;
    float sampleRate_ = 44100.0f;
    float acCoefficient_ = 0.0f;
    float acState1_ = 0.0f, acState2_ = 0.0f, acStateTrigger_ = 0.0f;
    std::atomic<float> width_{150.0f};
    std::atomic<float> height_{100.0f};
    std::atomic<float> horizontalDivisions_{10.0f};
    std::atomic<float> verticalDivisions_{8.0f};
    int32_t holdCounter_ = 0;
    int32_t autoTriggerCounter_ = 0;
    std::atomic<uint8_t> frameReady_{0};
    std::atomic<uint8_t> triggerFallback_{0};
    bool readyPending_ = false;   // XY or rolling points wait for the end of the block
    float rollThreshold_ = 0.2f;
    float autoTriggerTimeout_ = 1.0f;
    FrameRing ring_;
    Decimator decimator_;
};

}  // namespace scope_reference

namespace scope_reference {

namespace detail {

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

}  // namespace detail
using namespace detail;

inline void OscilloscopeDSP::Init(float sampleRate) {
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
    readyPending_ = false;
    rollThreshold_ = 0.2f;
    autoTriggerTimeout_ = 1.0f;
    ring_.Clear();
    decimator_ = Decimator();
    SetSampleRate(sampleRate);
}

inline void OscilloscopeDSP::SetSampleRate(float sampleRate) {
    sampleRate_ = sampleRate;
    acCoefficient_ = kAcCorner / sampleRate;
    decimator_.sampleRate = sampleRate;
}

inline void OscilloscopeDSP::Reset() {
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

inline void OscilloscopeDSP::SetWidth(int points) {
    if (points < 1) points = 1;
    if (points > kMaximumWidth) points = kMaximumWidth;
    width_.store(float(points), std::memory_order_relaxed);
}

inline void OscilloscopeDSP::SetHeight(int points) { height_.store(float(points < 0 ? 0 : points), std::memory_order_relaxed); }

inline void OscilloscopeDSP::SetHorizontalDivisions(int divisions) {
    horizontalDivisions_.store(float(divisions < 1 ? 1 : divisions), std::memory_order_relaxed);
}

inline void OscilloscopeDSP::SetVerticalDivisions(int divisions) {
    verticalDivisions_.store(float(divisions < 1 ? 1 : divisions), std::memory_order_relaxed);
}

inline void OscilloscopeDSP::SetStep(float step) { decimator_.step = step > kMinimumStep ? step : kMinimumStep; }

inline void OscilloscopeDSP::ProcessBlock(unsigned count, const float* channel1, const float* channel2, const float* trigger,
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
    const float rollThreshold = rollThreshold_;
    const float traceStep = sweep * sampleRate_ / width;
    const float rate = sampleRate_;
    const float k1 = height / (scale1 * verticalDivisions);
    const float k2 = height / (scale2 * verticalDivisions);
    const bool fallback = triggerFallback_.load(std::memory_order_relaxed) != 0;
    const bool triggerAc = (triggerSource == kTriggerChannel1 && acCoupling1) ||
                           (triggerSource == kTriggerChannel2 && acCoupling2) ||
                           (triggerSource != kTriggerChannel1 && fallback && trigger == nullptr && acCoupling1);
    const bool rollingSweep = sweep >= rollThreshold;
    const bool xyTimeBase = !(timeBase > kXYTimeBase);
    const uint64_t mask = kRingSize - 1;

    // The block works on local copies (kept in registers), written back after it.
    Decimator d = decimator_;
    int32_t state = state_, hold = holdCounter_, armed = autoTriggerCounter_;
    float previous = previousTrigger_, acTrigger = acStateTrigger_, ac1 = acState1_, ac2 = acState2_;
    uint64_t read = ring_.read_, write = ring_.write_, keep = ring_.keep_;
    bool pending = readyPending_;

    auto push = [&]() {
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

    for (unsigned i = 0; i < count; ++i) {
        const float t = trigger ? Finite(trigger[i]) : 0.0f;
        float b;
        if (triggerAc) {
            b = AcFilter(t, acTrigger, c, w);
        } else {
            b = t;
            acTrigger = 0.0f;
        }
        const float x1 = channel1 ? Finite(channel1[i]) : 0.0f;
        const float x2 = channel2 ? Finite(channel2[i]) : 0.0f;
        float c1 = x1, c2 = x2;
        if (acCoupling1)
            c1 = AcFilter(x1, ac1, c, w);
        else
            ac1 = 0.0f;
        if (acCoupling2)
            c2 = AcFilter(x2, ac2, c, w);
        else
            ac2 = 0.0f;

        // The state machine's step for this sample.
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
                    const bool edge = risingSlope ? (previous < triggerLevel && triggerLevel <= b)
                                                  : (previous > triggerLevel && triggerLevel >= b);
                    if (edge || float(armed) > autoLimit) {
                        setStep(traceStep);
                        restart();
                        keep = uint64_t(width + 1.0f);
                        read = write;
                        ring_.xyFlag_.store(0, std::memory_order_relaxed);
                        state = kFilling;
                    }
                    Saturating(armed);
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
                if (float((write - read) & mask) >= width + 1.0f) {
                    d.running = 0.0f;   // the trace stops
                    raiseReady();
                    hold = 0;
                    state = kHolding;
                }
                break;
            case kHolding:
                if (float(hold) < holdLimit || frameReady_.load(std::memory_order_relaxed) != 0) {
                    Saturating(hold);
                } else {
                    state = kArmed;
                    armed = 0;
                }
                break;
            case kXY:
                if (xyTimeBase)
                    pending = true;   // raised once at the end of the block
                else
                    enterHold();
                break;
            case kRolling:
                if (rollingSweep) {
                    setStep(traceStep);
                    pending = true;   // raised once at the end of the block
                } else {
                    enterHold();
                }
                break;
            default:
                state = kArmed;
                break;
        }

        // The decimator: one point per column, interpolated or with the extremes of its samples.
        const float a = c1 * k1, v2 = c2 * k2;
        bool add = true;
        if (d.restartRequested != 0.0f) {
            d.current1 = FrameEntry{a, a, a, pointRate, 0.0f};
            d.current2 = FrameEntry{v2, v2, v2, pointRate, 0.0f};
            push();
            d.phase = d.step;
            d.previous1 = a;
            d.previous2 = v2;
            d.pointEmitted = false;
            d.running = 1.0f;
            d.restartRequested = 0.0f;
        } else if (d.running == 0.0f) {
            add = false;
        }
        if (add) {
            FrameEntry& e1 = d.current1;
            FrameEntry& e2 = d.current2;
            if (d.pointEmitted && (d.step <= 1.0f || d.phase > 0.0f)) {
                e1.min = e1.max = e1.value;
                e2.min = e2.max = e2.value;
                d.pointEmitted = false;
            }
            if (d.step <= 1.0f) {
                Extend(e1, a);
                Extend(e2, v2);
                if (d.phase < 1.0f) {
                    e1.slope = (a - e1.value) * pointRate;
                    e2.slope = (v2 - e2.value) * pointRate;
                    e1.pointRate = e2.pointRate = pointRate;
                    e1.value = a;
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
            } else if (d.phase > 0.0f) {
                Extend(e1, a);
                Extend(e2, v2);
                d.previous1 = a;
                d.previous2 = v2;
                d.phase = d.phase - 1.0f;
            } else {
                // The point lies between the previous sample and this one.
                const float u1 = a + (a - d.previous1) * d.phase;
                const float u2 = v2 + (v2 - d.previous2) * d.phase;
                if (d.pointEmitted) {
                    e1.min = e1.max = e1.value;
                    e2.min = e2.max = e2.value;
                    d.pointEmitted = false;
                }
                e1.slope = (u1 - e1.value) * pointRate;
                e2.slope = (u2 - e2.value) * pointRate;
                e1.pointRate = e2.pointRate = pointRate;
                e1.value = u1;
                e2.value = u2;
                Extend(e1, u1);
                Extend(e2, u2);
                push();
                d.pointEmitted = true;
                d.previous1 = a;
                d.previous2 = v2;
                d.phase = d.phase + d.step - 1.0f;
            }
        }
        previous = b;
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

}  // namespace scope_reference
