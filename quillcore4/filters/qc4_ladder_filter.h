// Four-stage transistor-ladder low-pass: zero-delay-feedback one-pole stages, a saturating first
// stage, resonance solved per sample by Newton iteration, drive, exponential audio-rate FM, a
// noise floor that lets it self-oscillate from silence, and a slope morph across the stages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_recalled_result.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class LadderFilter : public ModuleBase {
public:
    explicit LadderFilter(float sampleRate);

    void OnSampleRateChanged() override;
    void ClearState() override;
    void Process(size_t n);
    // The n-sample blocks of count channels (any rates, controls and wiring), four side by side
    // where a block allows it; every output, LED and state bit as Process on each in turn.
    static void ProcessLanes(LadderFilter* const* filters, size_t count, size_t n);

    // A Lehmer state in 1 .. 4294967290 taken from an object address; 0 would stick at 0.
    static uint32_t NoiseSeed(uint64_t address);
    // Folds a morph position into [0, 3] as a triangle of period 6.
    static float FoldSlope(float p);
    // Highest cutoff in Hz: 20 kHz, kept below half the sample rate at low rates.
    static float CutoffCeiling(float sampleRate);
    // Factor that advances the noise state by the given number of samples at once.
    static uint32_t NoiseMultiplier(size_t steps);
    // Four 64-bit products modulo the noise's prime, as the noise pass reduces them.
    static void ReduceNoiseProducts(const uint64_t products[4], uint32_t states[4]);

    // For a channel whose outputs nobody hears this block: the noise and the control readings move
    // on as if the block had been filtered and the clip LED falls; the filter memory stands still.
    void SkipBlock(size_t n);
    // SkipBlock for a channel whose controls forward where the sibling's do, called after the
    // sibling read them this block: the sibling's readings are taken instead of reading again.
    void SkipBlockBeside(const LadderFilter& sibling, size_t n);
    // Continues from another channel's filter memory (stage states, output and FM smoothing).
    void TakeMemoryOf(const LadderFilter& other);
    // Which of copiedBy's outputs some reader saw when this block was planned (bit k: outMorph,
    // out24, out18, out12, out6); 0 when no channel copied this one.
    unsigned CopyReaders() const { return copyReaders_; }

    InputVar cutoff{this, 1.0f};
    InputVar emphasis{this, 0.0f};
    InputVar drive{this, 0.0f};
    InputVar slope{this, 10.0f};
    InputVar fmAmount{this, 0.0f};
    InputVar inputGain{this, 0.0f};
    InputVar outputGain{this, 0.0f};
    OutputLed clipLed;
    InputBuffer in;
    InputBuffer fm;
    OutputBuffer outMorph;
    OutputBuffer out24;
    OutputBuffer out18;
    OutputBuffer out12;
    OutputBuffer out6;
    // The channel whose outputs copy this one's this block (a multichannel owner sets it), whose
    // readers then count as this one's; nullptr when none does.
    const LadderFilter* copiedBy = nullptr;

    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
    float y = 0.0f;
    uint32_t noise = 1;
    float fmB = 0.0f;    // FM smoothing coefficient
    float fmCb = 1.0f;   // 1 - fmB
    float fmZ = 0.0f;
    float K = 1.0f;      // drive scale: volts of drive to octaves of gain
    float S = 15.0f;     // signal scale: volts per unit inside the ladder
    // Off: a block with no feedback waits for each sample's Newton steps like any other (for tests).
    bool shortcutFlatFeedback = true;
    // Off: the FM smoothing is stepped and the cutoff coefficient formed on every sample, even
    // when one FM value holds the smoothing at its fixed point for the whole block (for tests).
    bool shortcutSteadyFm = true;
    // Off: the noise and the scaled input are formed inside the sample loop, not in a pass
    // before it (for tests).
    bool shortcutInputPass = true;
    // Off: a block with no feedback runs its two Newton steps through the general loop, not
    // the straight-line pair (for tests).
    bool shortcutStraightNewton = true;
    // Off: the slope morph weights and the output scale are worked out on every sample, even
    // when the slope and output gain hold still for the whole block (for tests).
    bool shortcutStillRamps = true;
    // Off: the block's exponentials, the cutoff coefficient and everything else the control
    // readings give are worked out again every block, even for readings (and a block size) that
    // gave them last block (for tests).
    bool shortcutRecallKnobs = true;

private:
    // What the samples of one block share: inputs, outputs and the control values at its start.
    struct SampleSettings {
        const float* x = nullptr;
        const float* m = nullptr;
        size_t xStride = 0;
        size_t mStride = 0;
        float* yMorph = nullptr;
        float* y24 = nullptr;
        float* y18 = nullptr;
        float* y12 = nullptr;
        float* y6 = nullptr;
        unsigned outputs = 0;   // bit k set where the k-th of yMorph, y24, y18, y12, y6 is written
        float gc = 0.0f;      // cutoff coefficient before FM
        float depth = 0.0f;   // FM octaves per unit of smoothed FM input
        float k = 0.0f;       // feedback
        float G = 1.0f, GStep = 0.0f, o = 1.0f, oStep = 0.0f, p = 0.0f, pStep = 0.0f;   // ramps
        // Each sample's (noise + input * gain) / S from the pass before the loop, or null: the
        // loop forms it and steps the noise and the gain itself.
        const float* u = nullptr;
        float g = 0.0f, h = 0.0f, d = 1.0f;   // the cutoff coefficients of a steady-FM block
        int morphBand = -1;                   // stage pair of a still slope (0 .. 2), or -1
        float wA = 0.0f, wB = 0.0f;           // the still slope's weights of that pair
        bool straightNewton = false;          // a flat block takes the straight-line Newton pair
        bool outputStill = false;             // o holds all block: every sample scales by S o
    };
    // Filters samples 0 .. n-1 and returns the largest morph magnitude. FlatFeedback: k is +-0.
    // SteadyFm: z stands at its fixed point all block, so g, h and d are q's. StillBand (0 .. 2):
    // also q.u, the straight Newton pair, a still output scale and that still morph band; -1: q's
    // flags say which shortcuts apply.
    // A block's settings and which sample loop they take.
    struct BlockPlan {
        SampleSettings q;
        bool flat = false;       // no feedback: the FlatFeedback loops
        bool steadyFm = false;   // the SteadyFm loops (q.g, q.h and q.d hold)
    };
    template <bool FlatFeedback, bool SteadyFm, int StillBand>
    float RunSamples(const SampleSettings& q, size_t n);
    // RunSamples<true, true, StillBand>, through RunStillSamples for a block that writes the
    // 24 dB output alone, starts from a finite estimate and settles every sample in two Newton
    // steps (nearly every such block).
    template <int StillBand>
    float RunStill(const SampleSettings& q, size_t n);
    // Such a block's samples, with its largest morph magnitude in level; false, with nothing
    // kept but samples RunSamples writes again, when a sample does not settle so.
    template <int StillBand>
    bool RunStillSamples(const SampleSettings& q, size_t n, float& level);
    // Reads the controls and inputs for an n-sample block into plan (as constructed); u (n
    // floats) takes the input pass when it is on.
    // These three are inlined into Process and ProcessLanes, their only callers (in the .cpp):
    // Process then compiles to the one function it was before they were split out.
    inline void PlanBlock(size_t n, BlockPlan& plan, float* u);
    // Runs the planned block's sample loop and returns the largest morph magnitude.
    inline float RunPlanned(const BlockPlan& plan, size_t n);
    // Shows the block's largest morph magnitude on the clip LED.
    inline void FinishBlock(float level);
    // Whether a planned block can share lanes with others: the FM smoothing stands still and
    // the inputs were formed in the pass before the loop.
    static bool Laneable(const BlockPlan& plan) { return plan.steadyFm && plan.q.u; }
    // Four planned blocks' sample loops in lanes (see the .cpp); AllFlat: none has feedback.
    template <bool AllFlat>
    struct LaneGroup;
    // The sample loops of two to eight planned blocks side by side, in one or two groups of four
    // lanes (lanes past count repeat the group's first); returns each one's largest morph
    // magnitude in level. FlatA, FlatB: no block of the first, second group has feedback.
    template <bool FlatA, bool FlatB>
    static void RunLanes(LadderFilter* const* filters, const BlockPlan* const* plans, size_t count, size_t n,
                         float* level);
    // Whether FM input m (stride: 0 for one value) keeps z at its fixed point for n samples.
    bool FmHoldsStill(const float* m, size_t stride, size_t n) const;
    // A skipped block's noise steps and LED fall.
    void SkipNoiseAndLed(size_t n);
    // Fills u with each sample's (noise + input * gain) / S and moves the noise on by n.
    void FormInputs(const SampleSettings& q, size_t n, float* u);

    // What a block's control readings give, whatever its samples: kept while the readings keep
    // their bits.
    struct ControlSettings {
        float gc = 0.0f, depth = 0.0f, k = 0.0f;
        float G = 1.0f, GStep = 0.0f, o = 1.0f, oStep = 0.0f, p = 0.0f, pStep = 0.0f;
        int morphBand = -1;          // the still slope's stage pair, or -1 (whatever the switch says)
        float wA = 0.0f, wB = 0.0f;  // its weights
        bool outputStill = false;    // the output scale holds all block (whatever the switch says)
    };
    // The bits ControlSettings were worked out from: the readings (ramps' both ends, drive and
    // input gain before their tops), the drive scale, and the block size.
    struct ControlKey {
        Mask4 lanes[3];   // the readings' and the drive scale's bits, four to a register
        uint32_t tail;
        bool operator==(const ControlKey& o) const {
            return !Any4((lanes[0] != o.lanes[0]) | (lanes[1] != o.lanes[1]) | (lanes[2] != o.lanes[2])) &&
                   tail == o.tail;
        }
    };
    // Works controls_ out from the block's readings (called when they changed).
    void WorkOutControls(size_t n, float c, float e, float slopePrev, float slopeCur, float amount, float ogPrev,
                         float ogCur, float drvPrev, float drvCur, float igPrev, float igCur);

    // f(x), taken from r when r holds it for x's bits (and the knob shortcut is on).
    template <class F>
    float Recall(RecalledArgument& r, float x, F f) const {
        return shortcutRecallKnobs ? r.Of(x, f) : f(x);
    }

    RecalledArgument cutoffCoefficient_, outputFrom_, outputTo_, gainFrom_, gainTo_;
    float fcMax_ = 20000.0f;
    float gMin_ = 0.0f;
    float gMax_ = 0.0f;
    bool gBounded_ = false;   // gMin_ and gMax_ both in (0, 1e8]
    ControlKey controlsKey_{};
    bool controlsValid_ = false;   // false until the first block and after a rate change
    ControlSettings controls_;
    unsigned copyReaders_ = 0;   // CopyReaders()
    size_t skipSteps_ = 0;
    uint32_t skipMultiplier_ = 1;
};

// C ladder channels sharing their controls and FM input.
template <size_t C>
class MultiChannelLadderFilter : public ModuleBase {
public:
    explicit MultiChannelLadderFilter(float sampleRate)
        : ModuleBase(sampleRate), channels(MakeSubModules<LadderFilter, C>(this)) {
        for (LadderFilter& ch : channels) {
            ch.cutoff.forward = &cutoff;
            ch.emphasis.forward = &emphasis;
            ch.drive.forward = &drive;
            ch.slope.forward = &slope;
            ch.fmAmount.forward = &fmAmount;
            ch.inputGain.forward = &inputGain;
            ch.outputGain.forward = &outputGain;
            ch.fm.forward = &fm;
        }
    }
    void OnSampleRateChanged() override {}

    void Process(size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        StartBlock(n);
        for (size_t c = 0; c < C; ++c)
            if (!(copySecond_ && c == 1)) channels[c].Process(n);
        EndBlock(n);
    }

    // The n-sample blocks of count filters, their channels side by side where the blocks allow
    // it; every output, LED and state bit as Process on each in turn.
    static void ProcessVoices(MultiChannelLadderFilter* const* voices, size_t count, size_t n) {
        if (n > kMaxBlockSize) n = kMaxBlockSize;
        constexpr size_t kChunk = 16;
        LadderFilter* run[kChunk * C];
        for (size_t first = 0; first < count; first += kChunk) {
            const size_t end = first + kChunk < count ? first + kChunk : count;
            size_t m = 0;
            for (size_t v = first; v < end; ++v) {
                voices[v]->StartBlock(n);
                for (size_t c = 0; c < C; ++c)
                    if (!(voices[v]->copySecond_ && c == 1)) run[m++] = &voices[v]->channels[c];
            }
            LadderFilter::ProcessLanes(run, m, n);
            for (size_t v = first; v < end; ++v) voices[v]->EndBlock(n);
        }
    }

    std::array<SubModule<LadderFilter>, C> channels;
    InputVar cutoff{this, 1.0f};
    InputVar emphasis{this, 0.0f};
    InputVar drive{this, 0.0f};
    InputVar slope{this, 10.0f};
    InputVar fmAmount{this, 0.0f};
    InputVar inputGain{this, 0.0f};
    InputVar outputGain{this, 0.0f};
    OutputLed clipLed;
    InputBuffer fm;

private:
    // Before the channels filter: whether channel 2 only copies channel 1 this block.
    void StartBlock(size_t n) {
        // A mono signal on channel 1 is copied to channel 2's outputs, so channel 2 is not
        // filtered; when it is needed again it continues from channel 1's memory, which is
        // what its outputs were showing.
        const bool copySecond = C >= 2 && channels[0].in.IsConnected() && !channels[1].in.IsConnected();
        if (C >= 2 && !copySecond && secondSkipped_) channels[1].TakeMemoryOf(channels[0]);
        secondSkipped_ = copySecond;
        copySecond_ = copySecond;
        if (C >= 2) channels[0].copiedBy = copySecond ? &channels[1] : nullptr;
    }

    // After the channels filtered: the skipped channel's part, the LED and the copied channel's
    // outputs.
    void EndBlock(size_t n) {
        // Channel 1 has read the controls both channels forward to.
        if (copySecond_) channels[1].SkipBlockBeside(channels[0], n);
        float level = 0.0f;
        for (size_t c = 0; c < C; ++c) {
            LadderFilter& ch = channels[c];
            if (ch.clipLed.value > level) level = ch.clipLed.value;
        }
        clipLed.Set(level > 10.0f ? 10.0f : level);
        if (copySecond_) {
            LadderFilter& a = channels[0];
            LadderFilter& b = channels[1];
            // Channel 1 looked at channel 2's readers when it planned the block.
            const unsigned read = a.CopyReaders();
            CopySamples(read & 1u, b.outMorph, a.outMorph, n);
            CopySamples(read & 2u, b.out24, a.out24, n);
            CopySamples(read & 4u, b.out18, a.out18, n);
            CopySamples(read & 8u, b.out12, a.out12, n);
            CopySamples(read & 16u, b.out6, a.out6, n);
        }
    }

    // CopyBlock's result in one block move: the two channels' buffers never overlap.
    static void CopySamples(bool read, OutputBuffer& to, OutputBuffer& from, size_t n) {
        if (!read) return;   // samples nobody sees; the source wrote them for this reader
        const float* s = from.Last()->samples;
        std::memcpy(to.BeginWrite(n), s, n * sizeof(float));
    }

    bool secondSkipped_ = false;
    bool copySecond_ = false;   // this block's choice
};

}  // namespace qc4
