// Two-channel wavefolder: gain, bias and fold amount drive each input into one of three folding
// functions (a five-ramp network, a six-stage rounded cascade, a periodic triangle), optionally
// at four times the sample rate, then an output gain and an optional DC blocker.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_shaper_oversampling.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

/// Odd fold with a rounded corner: slope 1 up to w, a parabola peaking at v, then slope -1.
struct RoundedFoldStage {
    float cornerStart = 0.0f;     ///< w
    float foldBackStart = 0.0f;   ///< 4v - 3w
    float peak = 0.0f;            ///< p = 2v - w
    float d0 = 0.0f;              ///< w
    float d1 = 0.0f;              ///< 2v - w
    float threshold = 0.0f;       ///< v

    /// Fills the record from the peak value v and the corner start w (0 <= w <= v).
    void Set(float v, float w);
    /// f(x), odd in x.
    float Apply(float x) const;
};

namespace wavefolder {

/// Folding functions of "inTopology".
enum Topology : int { kNetwork = 0, kCascade = 1, kPeriodic = 2 };

/// One dead-zone ramp of the network: k x - c above T, k x + c below -T, else 0.
struct NetworkRamp {
    float threshold;
    float slope;
    float offset;
    float weight;
};

constexpr size_t kNetworkRamps = 5;
constexpr size_t kCascadeStages = 6;
/// Weight of the direct term (1/240).
constexpr float kNetworkDirectWeight = 0.004166667f;
extern const NetworkRamp kNetworkTable[kNetworkRamps];

/// The network before its filter: 240 x (x / 240 + the weighted ramps).
float NetworkShape(float x);
/// The periodic triangle fold of period 20 with the corners of the given stage.
float PeriodicFold(const RoundedFoldStage& stage, float x);

/// std::fmod(y, period) for y >= period > 0, without the library's loop where the quotient is
/// small enough for an exact computation in doubles (the library call otherwise).
float PeriodRemainder(float y, float period);

/// Block forms, the same bits as the per-sample forms, four samples at a time:
/// NetworkShape on each sample,
void NetworkShapeBlock(float* d, size_t count);
/// the cascade's stages (before its filter) on each sample,
void CascadeFoldBlock(const RoundedFoldStage* stages, const float* scales, float* d, size_t count);
/// PeriodicFold on each sample.
void PeriodicFoldBlock(const RoundedFoldStage& stage, float* d, size_t count);

}  // namespace wavefolder

template <size_t C>
class Wavefolder : public ModuleBase {
    static_assert(C == 2, "the wavefolder is a two-channel shaper");

public:
    explicit Wavefolder(float sampleRate);
    void OnSampleRateChanged() override {}
    /// Clears the oversampler history; everything else is reset by the next block.
    void ClearState() override { oversampler_.Clear(); }

    /// Audio thread: one block of n samples.
    void Process(size_t n);
    /// Low-pass cutoff and fold stages for the base threshold and smooth s (0..1).
    void UpdateShape(float threshold, float s);

    InputVar inTopology{this, 0.0f};
    InputVar inFold{this, 0.5f};        ///< fold factor = 2 x value
    InputVar inBias{this, 0.0f};
    InputVar inSmooth{this, 0.0f};
    InputVar inHighQuality{this, 10.0f};
    OutputLed outHighQualityLed;
    InputVar inACCoupling{this, 10.0f};
    OutputLed outEffectLed[C];
    OutputLed outTopologyLed[2];
    InputBuffer inAudio[C];
    OutputBuffer outAudio[C];
    InputVar inInputGain{this, 5.0f};
    InputVar inOutputGain{this, 5.0f};

    HyperbolicSoftClipper clipper;
    float foldScale = 2.0f;
    float foldLimit = 40.0f;

    /// Views for tests.
    const RoundedFoldStage& CascadeStage(size_t k) const { return cascade_[k]; }
    const RoundedFoldStage& PeriodicStage() const { return periodic_; }
    float MakeupGain() const { return makeup_; }
    const OnePoleLowPass& LowPass() const { return lowPass_; }
    int TopologyInUse() const { return topology_; }

private:
    // Both channels' drive in place: the folding function, then for the network and the
    // cascade the low-pass and the clipper.
    void Shape(int topology, float* const* d, const bool* connected, size_t count);

    bool pending_ = false;
    int topology_ = 0;
    RoundedFoldStage cascade_[wavefolder::kCascadeStages];
    float cascadeScale_[wavefolder::kCascadeStages] = {};   // p_k / v_k
    RoundedFoldStage periodic_;
    float makeup_ = 1.0f;
    OnePoleLowPass lowPass_;
    DCBlocker dcBlocker_;
    Oversampler4x oversampler_;
};

extern template class Wavefolder<2>;

}  // namespace qc4
