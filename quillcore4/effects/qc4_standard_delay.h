// Stereo delay: each channel has a power-of-two line fed by a routing of both inputs plus the
// feedback of its own (or the other) line through a one-pole low-pass, read back without
// interpolation at 2^v seconds; the output is a dry level plus a wet level.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/kiv_large_pages.h"
#include "quillcore4/blocks/qc4_guard_freeze.h"
#include "quillcore4/blocks/qc4_idle_block_gate.h"
#include "quillcore4/blocks/qc4_recalled_result.h"
#include "quillcore4/blocks/qc4_sample_storage.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class StandardDelay : public ModuleBase {
public:
    explicit StandardDelay(float sampleRate);

    bool Command(const char* key, double number, void* pointer) override;
    // Sizes the lines for the maximum delay at the current rate and empties them. Allocates:
    // message thread only, never while the engine processes this object.
    void OnSampleRateChanged() override;
    void ClearState() override { Clear(); }

    // Empties both lines (O(1)); the low-pass states and the write index stay. Engine side only.
    void Clear();
    // Safe from any thread: the next block starts with empty lines.
    void RequestClear() { clearRequested_.store(true, std::memory_order_release); }
    bool ClearPending() const { return clearRequested_.load(std::memory_order_acquire); }

    // Skips a steady block that would repeat the last one (see IdleBlockGate), and every block
    // while switched off and frozen (see GuardFreeze).
    void Process(size_t n);

    InputVar inDelay{this, -1.0f};            // 2^v seconds
    InputVar inFeedback{this, 5.0f};          // gain 0.1 x v
    InputVar inCutoff{this, 5.2563524f};      // kMiddleC x 2^v Hz
    InputVar inRouting{this, 0.0f};           // -5 .. 5
    InputVar inDryLevel{this, 10.0f};         // gain 0.1 x v, v in 0..20
    InputVar inWet{this, 5.0f};               // gain 0.1 x v, v in 0..20
    InputVar inOnOff{this, 10.0f};

    InputBuffer inAudioLeft;
    InputBuffer inAudioRight;
    OutputBuffer outAudioLeft;
    OutputBuffer outAudioRight;

    bool panLegacyMode = false;
    bool crossFeedback = true;
    float maxDelay = kDefaultMaxDelay;   // seconds the lines hold at least

    // Longest line the maximum delay may ask for, in samples.
    static constexpr uint64_t kMaxLineLength = uint64_t(1) << 24;
    // Maximum delay a new delay's lines hold, in seconds.
    static constexpr float kDefaultMaxDelay = 10.0f;

    // Samples per line for a maximum delay at a rate: the power of two at or above it.
    static uint64_t LineLengthAt(float sampleRate, float maxDelaySeconds);
    // What the two lines hold at a rate with the default maximum delay, address space and (once
    // written through) RAM alike: the budget adds it up before a patch is built. Nothing in the
    // product asks for another maximum.
    static size_t HeapBytesAt(float sampleRate) {
        return 2 * kiv::LargePagesFootprint(size_t(LineLengthAt(sampleRate, kDefaultMaxDelay)) * sizeof(float));
    }

    uint64_t LineLength() const { return lines_[0].size(); }
    uint64_t WriteIndex() const { return write_; }
    size_t LineMemoryBytes() const { return (lines_[0].size() + lines_[1].size()) * sizeof(float); }
    // The first sample of line 0 (left) or 1 (right).
    const float* LineSamples(int line) const { return lines_[line].data(); }
    float LowPassPole() const { return pole_; }
    // Delay in samples that a delay time of v volts reads back, as the sample loop takes it.
    uint64_t DelaySamples(float volts) const { return DelaySamplesOfSeconds(Exp2(volts)); }

    // Decides which steady blocks are skipped; tests turn it off to compare.
    IdleBlockGate idleGate;
    // Suspends a switched-off delay whose lines only circle on the guard constant; tests turn it
    // off to compare with the running form.
    GuardFreeze freeze;
    // A switched-off block leaves out the wet mix its dry input replaces; tests turn it off.
    bool skipSwitchedOffOutputs = true;
    // With both inputs holding one value and the routing standing, the routed input of the left
    // line is worked out once per block and the routing gains are not stepped; tests turn it off.
    bool shortcutSteadyFeed = true;
    // Blocks that took the steady-feed shortcut.
    uint64_t SteadyFeedBlocks() const { return steadyFeedBlocks_; }
    // Switched off with a held delay no shorter than the block and standing routing gains, the
    // lines' reads and the routed input come first for the whole block and only the low-passes
    // run sample by sample; tests turn it off.
    bool shortcutTwoPasses = true;
    // Blocks that ran in two passes.
    uint64_t TwoPassBlocks() const { return twoPassBlocks_; }

private:
    using StateBits = BitSnapshot<16>;

    // Process without the freeze.
    void ProcessAwake(size_t n);
    // After a processed block switched off in silence: freezes the delay when its feedback keeps
    // the guard's settling point and everything it holds below kGuardFreezeLimit.
    void FreezeIfCircling();

    // steadyInputs: each input holds one value (its first sample's bits) all through the block.
    void ProcessBlock(size_t n, bool steadyInputs);
    // Delay in samples for a delay time in seconds (2^v of the knob).
    uint64_t DelaySamplesOfSeconds(float seconds) const;
    static float Exp2(float v) { return std::exp2(v); }
    static float Exp(float v) { return std::exp(v); }
    // Everything a block may change except the write position and the lines.
    StateBits TakeState() const;
    // Counts how long the lines have been written one value each, after a block ending at lastWrite.
    void CountUniformWrites(uint64_t lastWrite, size_t n);
    // A skipped block's writes: the state it would write in each slot, and the counts moved on.
    void FillWrites(size_t n);

    // Never zeroed: only slots written since the last clear are read (see written_), so a line
    // takes RAM as it is written and a switched-off delay that never runs costs none.
    SampleStorage lines_[2];
    uint64_t mask_ = 0;
    uint64_t write_ = 0;
    // Samples written since the last clear (saturating at the line length): older slots read
    // as silence, which empties the lines without touching their memory.
    uint64_t written_ = 0;
    float pole_ = 0.0f;
    float gain_ = 1.0f;
    float state_[2] = {0.0f, 0.0f};
    std::atomic<bool> clearRequested_{false};
    uint64_t uniformRun_ = 0;           // latest writes that all held uniformBits_
    uint64_t reach_ = 0;                // farthest back the last processed block read (samples)
    uint32_t uniformBits_[2] = {0, 0};
    uint64_t steadyFeedBlocks_ = 0;
    uint64_t twoPassBlocks_ = 0;
    // Block values of the knobs, worked out again only when their arguments change.
    RecalledResult<Exp2> cutoffOctaves_, delaySeconds_;
    RecalledResult<Exp> poleOfCutoff_;
};

}  // namespace qc4
