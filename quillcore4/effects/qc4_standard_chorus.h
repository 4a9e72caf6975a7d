// Stereo chorus: four voices read from two input lines, each following a triangle LFO with its
// own base delay, depth and sign, read through a quadratic interpolator whose integer delay moves
// by at most one sample per sample. Stereo-spread panning and an equal-power wet/dry mix.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillcore4/blocks/qc4_recalled_result.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class StandardChorus : public ModuleBase {
public:
    static constexpr uint32_t kLineSize = 8192;
    static constexpr uint32_t kLineMask = kLineSize - 1;

    explicit StandardChorus(float sampleRate) : ModuleBase(sampleRate) {}

    // Everything is re-initialised by the first block after a reset or rate change.
    void OnSampleRateChanged() override {}
    void ClearState() override {}
    void Process(size_t n);

    InputVar inRate{this, 0.0f};          // LFO, 2^v Hz
    InputVar inDepth{this, 2.0f};
    InputVar inStereoSpread{this, 7.5f};
    InputVar inVoices{this, 1.0f};        // 1 selects the four voices
    InputVar inBaseDelay{this, -6.506353f};   // 2^v seconds, limited to 7..30 ms
    InputVar inMix{this, 5.0f};
    InputVar inOnOff{this, 10.0f};

    InputBuffer inAudioLeft;
    InputBuffer inAudioRight;
    OutputBuffer outAudioLeft;
    OutputBuffer outAudioRight;

    struct Voice {
        int delay = 0;          // current integer delay Q
        int step = 0;           // current interpolation step O, 1/64 sample
        uint32_t read = 0;
        float newest = 0.0f;
        float middle = 0.0f;
        float oldest = 0.0f;
        float cNewest = 0.0f;
        float cMiddle = 0.0f;
        float cOldest = 0.0f;
    };
    const Voice& GetVoice(int i) const { return voices_[i]; }
    // Blocks that found each line holding one value that the block would write again, and ran
    // only the LFO and the delay tracking.
    uint64_t TrackingOnlyBlocks() const { return trackingOnlyBlocks_; }
    // Blocks switched off throughout that kept only the lines and the voices moving.
    uint64_t SwitchedOffBlocks() const { return switchedOffBlocks_; }

    // Tests turn it off to compare against the full sample loop.
    bool shortcutUniformLines = true;
    // The sample loop runs the four voices side by side; tests turn it off to compare against
    // the loop that runs them one by one.
    bool voicesSideBySide = true;
    // Switched off throughout a block, whose output is the dry input, the chorus only writes its
    // lines and moves its voices on; tests turn it off to compare against the full sample loop.
    bool shortcutSwitchedOff = true;
    // With a standing depth and an LFO slow enough that no voice's delay can lag its target, the
    // voices' tracking is worked out from the block's last samples alone; tests turn it off to
    // compare against tracking every sample.
    bool shortcutSteadyTracking = true;
    // Blocks whose voices' tracking was worked out from the block's last samples.
    uint64_t SteadyTrackingBlocks() const { return steadyTrackingBlocks_; }

private:
    static void SetCoefficients(Voice& v, float phi);
    // After a reset: the voices at their first delay, the lines and the phase cleared. Rare, and
    // out of the way of the blocks that run every half millisecond.
    [[gnu::noinline, gnu::cold]] void StartOver();
    // Down to one voice pair: the upper pair starts again from silence when it comes back.
    [[gnu::noinline, gnu::cold]] void RestartUpperVoices();
    // What the sample loop does with uniform lines: only the LFO and the voices' delay tracking
    // move on, the four voices side by side.
    void TrackVoices(size_t n, float depth, float depthEnd, float f, float base);
    // True when each line and the taps of every voice reading it hold one value only.
    bool UniformLines() const;
    // A switched-off block: the lines written, the voices tracked, and each voice's last three
    // samples taken from the lines afterwards.
    void RunSwitchedOff(size_t n, float depth, float depthEnd, float f, float base, const float* inL,
                        const float* inR, size_t strideL, size_t strideR);
    // Counts how long each line has been written one value, after a block whose inputs held one
    // value each (left, right) throughout (steady) or not.
    void CountUniformWrites(bool steady, float left, float right, size_t n);
    // The sample loop, the voices side by side.
    void RunSamples(size_t n, float depth, float depthEnd, float f, float base, float a, float c, float dry, float wet,
                    const float* inL, const float* inR, size_t strideL, size_t strideR, float* outL, float* outR);
    // The sample loop, one voice after another.
    void RunSamplesOneByOne(size_t n, float depth, float depthEnd, float f, float base, float a, float c, float dry,
                            float wet, const float* inL, const float* inR, size_t strideL, size_t strideR,
                            float* outL, float* outR);

    // 2^v in double precision rounded to single, as the rate and base delay knobs take it.
    static float Pow2(float v);
    // The stereo spread's gains (spread 0..1) of the voices on their own side and across.
    static float SpreadA(float spread);
    static float SpreadC(float spread);
    // The equal-power levels of the mix knob.
    static float DryLevel(float mix);
    static float WetLevel(float mix);

    // Block values of the knobs, worked out again only when a knob moves.
    RecalledResult<Pow2> lfoRate_, baseDelay_;
    RecalledResult<SpreadA> spreadA_;
    RecalledResult<SpreadC> spreadC_;
    RecalledResult<DryLevel> dryLevel_;
    RecalledResult<WetLevel> wetLevel_;
    float lines_[2][kLineSize] = {};
    uint32_t write_ = 0;
    float phase_ = 0.0f;
    Voice voices_[4];
    uint32_t uniformRun_ = 0;            // latest samples that wrote uniformBits_ into the lines
    uint32_t uniformBits_[2] = {0, 0};   // left line, right line
    uint64_t trackingOnlyBlocks_ = 0;
    uint64_t switchedOffBlocks_ = 0;
    uint64_t steadyTrackingBlocks_ = 0;
};

}  // namespace qc4
