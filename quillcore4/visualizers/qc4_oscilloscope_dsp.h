// The oscilloscope capture engine: up to two signal channels become the points of a scope trace.
// A trigger state machine (armed, filling, holding, XY, rolling) decides when a trace starts; a
// decimator reduces the samples to one point per display column (interpolating when a column is
// shorter than a sample, keeping the minimum and maximum when it spans several); the points of
// both channels go into a ring of 4096 entries per channel, and a frame-ready byte hands a
// completed frame to a display, which copies it and clears the byte.
//
// Threads. One feeding thread (the audio thread for the scope modules) runs ProcessBlock and
// writes every field; a display thread reads the ring, the frame-ready byte and the last block's
// values, clears the byte and, once when it attaches, sets the geometry. Everything the two share
// is atomic: the entries relaxed (a free-running copy may mix two writes, as it may on a real
// scope), the write index and the frame-ready byte released after the entries they publish and
// acquired by the reader. Nothing here allocates or locks after construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

namespace kiv {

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
    // The settings the panel and the inputs give (scales, offsets, time base, trigger, which
    // inputs are wired) back to none, and the trigger's and AC filters' memories to zero.
    void ClearSettingsAndFilters();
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

}  // namespace kiv
