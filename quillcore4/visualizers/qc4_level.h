// The level meter's DSP: the range (minimum and maximum, in millivolts) its input covered since
// the panel last asked, and the two mode LEDs.
//
// Threads. The audio thread runs Process; the panel on the message thread reads the range as one
// 64-bit word (TakeRange) and asks for a new range with the reset-request byte, which the audio
// thread clears at its next block. The mode flag is read by the panel as well.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class Level : public ModuleBase {
public:
    /// The range saturates here, millivolts.
    static constexpr int32_t kLimitMillivolts = 1000000;

    explicit Level(float sampleRate) : ModuleBase(sampleRate) { outBipolarLed.decay = outUnipolarLed.decay = 0.996f; }
    void OnSampleRateChanged() override {}
    /// Mode LEDs and flag, the reset request, then the range of the block's samples.
    void Process(size_t n);

    /// Minimum and maximum in one word: minimum in the low half, maximum in the high half.
    static uint64_t Pack(int32_t minimum, int32_t maximum) {
        return uint64_t(uint32_t(minimum)) | (uint64_t(uint32_t(maximum)) << 32);
    }
    /// The minimum of a packed range.
    static int32_t MinimumOf(uint64_t word) { return int32_t(uint32_t(word)); }
    /// The maximum of a packed range.
    static int32_t MaximumOf(uint64_t word) { return int32_t(uint32_t(word >> 32)); }

    /// Any thread: the range since the last reset, as one word.
    uint64_t ReadRange() const { return range_.load(std::memory_order_acquire); }
    /// Any thread: asks the audio thread to start a new range at its next block.
    void RequestReset() { resetRequest_.store(1, std::memory_order_release); }
    /// Any thread: whether a reset request waits for the audio thread.
    bool IsResetRequested() const { return resetRequest_.load(std::memory_order_acquire) != 0; }
    /// Any thread: the display is unipolar (mode at 2 or above).
    bool IsUnipolar() const { return unipolar_.load(std::memory_order_relaxed) != 0; }
    /// Audio thread: the range holds at least one value since the last reset.
    bool HasValue() const { return hasValue_; }

    HybridInputBuffer inSignal;   ///< the measured signal (samples, or one CV value per block)
    InputVar inMode{this, 0.0f};  ///< below 2 bipolar, 2 and above unipolar
    OutputVar outLevel{0.0f};     ///< declared for patches; carries 0 V
    OutputLed outBipolarLed;      ///< lit in bipolar mode
    OutputLed outUnipolarLed;     ///< lit in unipolar mode

private:
    std::atomic<uint64_t> range_{0};
    bool hasValue_ = false;
    std::atomic<uint8_t> resetRequest_{0};
    std::atomic<uint8_t> unipolar_{0};
};

}  // namespace qc4
