// Two-channel wavewrapper: the drive is wrapped back into -5..5 V by a half-window or a
// full-window step, soft-clipped, low-passed by a tone control, optionally DC-blocked and given
// an output gain. In high quality the wrapping runs at sixteen times the sample rate.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_shaper_oversampling.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace wavewrapper {

/// Step sizes of "inMode".
enum Mode : int { kHalfWindow = 0, kFullWindow = 1 };

/// Wraps count samples in place: passes times, a sample above threshold gets step added, one
/// below -threshold gets it subtracted. Answers whether any sample moved.
bool Wrap(float* d, size_t count, float threshold, float step, int passes);

}  // namespace wavewrapper

template <size_t C>
class Wavewrapper : public ModuleBase {
    static_assert(C == 2, "the wavewrapper is a two-channel shaper");

public:
    explicit Wavewrapper(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    /// Clears both oversampling stages; the first block after sets the filters afresh.
    void ClearState() override {
        upper_.Clear();
        lower_.Clear();
    }

    /// Audio thread: one block of n samples.
    void Process(size_t n);
    /// The wrap step of a mode value: -5 for mode 0, -10 for any other.
    void SetWrapStep(float modeValue);

    InputVar inMode{this, 0.0f};
    InputVar inWrap{this, 1.0f};
    InputVar inTone{this, 6.2563524f};   ///< pitch volts: 20 kHz
    InputVar inBias{this, 0.0f};
    InputVar inHighQuality{this, 10.0f};
    OutputLed outHighQualityLed;
    InputVar inACCoupling{this, 10.0f};
    OutputLed outEffectLed[C];
    OutputLed outModeLed[2];
    InputBuffer inAudio[C];
    OutputBuffer outAudio[C];
    InputVar inInputGain{this, 5.0f};
    InputVar inOutputGain{this, 5.0f};

    float wrapThreshold = 5.0f;
    int wrapPasses = 6;
    float wrapScale = 1.0f;
    float wrapLimit = 20.0f;
    HyperbolicSoftClipper clipper;

    /// Views for tests.
    float WrapStep() const { return wrapStep_; }

private:
    // Base-rate samples per pass of the cascade: four times as many fill a stage's block.
    static constexpr size_t kChunk = kMaxBlockSize / 4;
    void Upsample16(size_t channel, const float* x, size_t n, float* out);
    void Downsample16(size_t channel, const float* in, size_t n, float* y);

    bool pending_ = false;
    float wrapStep_ = -5.0f;
    OnePoleLowPass tone_;
    DCBlocker dcBlocker_;
    Oversampler4x upper_;   // base rate <-> 4x
    Oversampler4x lower_;   // 4x <-> 16x
};

extern template class Wavewrapper<2>;

}  // namespace qc4
