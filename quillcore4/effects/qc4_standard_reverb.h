// Stereo reverberation: two tunable early reflections read from input-history lines, and a
// four-line feedback delay network (allpass diffuser, low-cut and damping low-pass per line,
// permuted Householder recirculation, fixed 4-to-2 output matrix).
// Used by the output reverb and by the Reverberator module, which differ only in the inputs they
// expose, the values they write after construction and the two curve flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_guard_freeze.h"
#include "quillcore4/blocks/qc4_stamped_delay_line.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

// Largest prime <= v from the table of primes below 200,000; 2 below 3; 199,999 (with a warning
// line when v is larger) above the table.
int TryToFindFirstPrimeBelowOrEqual(int v);

class StandardReverb : public ModuleBase {
public:
    explicit StandardReverb(float sampleRate);
    ~StandardReverb() override = default;

    void OnSampleRateChanged() override;
    void ClearState() override { Clear(); }

    // Samples per line at a rate: the power of two that holds the longest line (see
    // qc4_heap_bytes.h).
    static size_t LineSizeAt(float sampleRate);
    // What the six lines hold at a rate, address space and RAM alike: the budget adds it up
    // before a patch is built.
    static size_t HeapBytesAt(float sampleRate) { return 6 * StampedDelayLine::BytesFor(LineSizeAt(sampleRate)); }

    // Empties the six lines; indices, lengths and filter states stay.
    void Clear();
    // T60 from 0.1 s to 10 s over the decay knob instead of 0.4 s to 4.2 s. Never cleared.
    void UseAlternateDecayCurve() { alternateDecayCurve_ = 1; }
    void Process(size_t n);

    InputVar inOnOff{this, 10.0f};
    InputVar inMix{this, 5.0f};
    InputVar inSize{this, 1.0f};
    InputVar inDiffusion{this, 6.290323f};
    InputVar inDecay{this, 3.8968291f};
    InputVar inEarlyLateBalance{this, 5.0f};
    InputVar inHighFreqCutoff{this, 6.397131f};
    InputVar inLowFreqCutoff{this, -3.7094316f};
    InputVar inEarly1Tune{this, 0.0f};
    InputVar inEarly2Tune{this, 0.0f};

    InputBuffer inAudioLeft;
    InputBuffer inAudioRight;
    OutputBuffer outAudioLeft;
    OutputBuffer outAudioRight;

    // Send curve: dry stays at 1 and the mix knob raises the wet level 0..1 over 0..10.
    uint8_t sendMixCurve = 0;
    // Low-cut and damping states below the normal float range are taken as zero; tests turn it
    // off to compare with the unflushed arithmetic.
    bool flushSubnormals = true;
    // With one value in and an input history holding only that value (+0 in silence), the early
    // reflections are not read, and a switched-off reverb does not mix an output that the dry
    // input replaces; tests turn it off.
    bool shortcutSilence = true;
    // Once every slot of the network lines (or of the input history) has been written since they
    // were emptied or their write position moved, the sample loop reads and writes their samples
    // without the lines' emptiness stamps; tests turn it off.
    bool shortcutFullLines = true;
    // Idle blocks whose line reads all come before the block's writes run the damping for the
    // whole block first and then the allpass four samples at a time; tests turn it off.
    bool shortcutTwoPasses = true;
    // Suspends a switched-off reverb whose network only circles on the guard constant; tests turn
    // it off to compare with the running form.
    GuardFreeze freeze;
    // Below this magnitude the network's state counts as circling on the guard constant: the
    // output takes a line's difference through the low cut, the damping and the output matrix,
    // which can scale it several times, so it is a quarter of the common limit.
    static constexpr float kFreezeLimit = 0.25f * kGuardFreezeLimit;
    // Blocks that ran in two passes.
    uint64_t TwoPassBlocks() const { return twoPassBlocks_; }
    // Blocks that ran the network on lines written all through.
    uint64_t FullLineBlocks() const { return fullLineBlocks_; }
    // Blocks that found silence in and a history of +0 only.
    uint64_t SilentBlocks() const { return silentBlocks_; }
    // Blocks that found one value in and a history holding only that value (silence included).
    uint64_t HeldHistoryBlocks() const { return heldHistoryBlocks_; }

    // Read-only views of the derived values (valid after the first block).
    size_t LineSize() const { return history_[0].Size(); }
    // The six lines (the two input histories, then the four network lines), 0 to 5.
    const StampedDelayLine& Line(int i) const { return i < 2 ? history_[i] : lines_[i - 2]; }
    float SizeScale() const { return sizeScale_; }
    int EarlyLength(int i) const { return early_[i]; }
    int LineLength(int i) const { return lineLength_[i]; }
    int AllpassLength(int i) const { return allpassLength_[i]; }
    float T60() const { return t60_; }
    float DecayGain(int i) const { return gain_[i]; }
    float DampingA(int i) const { return dampA_[i]; }
    float DampingC(int i) const { return dampC_[i]; }
    float LowCutCoefficient() const { return lowCut_; }
    float LowCutState(int i) const { return lowCutOut_[i]; }
    float DampingState(int i) const { return damp_[i]; }
    bool UsesAlternateDecayCurve() const { return alternateDecayCurve_ != 0; }

private:
    // Process without the freeze.
    void ProcessAwake(size_t n);
    // After a processed block switched off in silence: freezes the reverb when the network lines,
    // the filter states and the input history are all below kFreezeLimit.
    void FreezeIfCircling();
    void UpdateDelayLengths();
    void UpdateDecay();
    void UpdateLowCut();
    // Moves every read and write index of the history and network lines on by step samples.
    void MoveIndices(uint32_t step);
    // True when the two passes read what the sample loop reads in a block of n samples.
    bool NetworkReadsAheadOfWrites(size_t n) const;
    // A block with no mix (full lines, settled damping) whose line reads all come before its
    // writes: the low cut and damping for every sample, then the allpass and writes, from each
    // sample's reflections and inputs' sum.
    void RunNetworkInTwoPasses(size_t n, float c, float floor, const Float4* reflections, const float* in);
    // Writes a block's inputs into the history and reads the early reflections, sample by sample
    // (the tunings ramped from tune1 and tune2 by their steps): each sample's reflections, lanes
    // e1L, -e1R, e2L and -e2R, and the sum of its inputs with the guard constant.
    void RunHistory(size_t n, float tune1, float tune1Step, float tune2, float tune2Step, const float* inL,
                    const float* inR, size_t strideL, size_t strideR, Float4* reflections, float* inputs);

    StampedDelayLine history_[2];   // left, right input history
    StampedDelayLine lines_[4];     // network lines, each written in two runs
    uint64_t mask_ = 0;

    float sizeScale_ = 0.0f;
    int early_[2] = {};
    int lineLength_[4] = {};
    int allpassLength_[4] = {};

    uint32_t write_ = 0;          // w
    uint32_t earlyBase_[2] = {};  // b1 = w - T1, b2 = w - T2
    uint32_t lineWrite_[4] = {};  // Wi
    uint32_t allpassTap_[4] = {}; // Vi = Wi - Di
    uint32_t lineRead_ = 0;       // R = Wi - Li

    float t60_ = 0.0f;
    float gain_[4] = {};
    float dampA_[4] = {};         // in use
    float dampC_[4] = {};
    float dampATarget_[4] = {};
    float dampCTarget_[4] = {};
    float lowCutIn_[4] = {};      // previous line output
    float lowCutOut_[4] = {};
    float damp_[4] = {};          // damping low-pass states
    float lowCut_ = 0.0f;

    uint8_t alternateDecayCurve_ = 0;
    size_t historyRun_ = 0;              // latest input samples that all held historyBits_
    size_t networkRun_ = 0;              // samples written in a row since the lines were emptied or moved
    size_t historyWritten_ = 0;          // the same for the input history
    uint32_t historyBits_[2] = {0, 0};   // left, right
    uint64_t silentBlocks_ = 0;
    uint64_t heldHistoryBlocks_ = 0;
    uint64_t fullLineBlocks_ = 0;
    uint64_t twoPassBlocks_ = 0;
    int longestLine_ = 0;         // the longest network line length
    size_t twoPassReach_ = 0;     // longest block the two passes can take (shortest Li - Di)
};

}  // namespace qc4
