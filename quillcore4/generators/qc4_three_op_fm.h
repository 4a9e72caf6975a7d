// A complete FM voice: three sine operators in one of four routings, each with its own ratio,
// volume, feedback, envelope (its own ADSR or an external envelope input), velocity and key
// tracking, a decaying pitch envelope and an external FM input. Without gate and trigger
// connected the voice drones at the level its velocity gives.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "quillcore4/envelopes/qc4_adsr.h"
#include "quillcore4/generators/qc4_fm_operator.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class ThreeOpFM : public ModuleBase {
public:
    /// Routings of the three operators (operator 1 always runs first).
    enum Algorithm : int { kStack = 0, kOneAndStackTwoThree = 1, kOneTwoIntoThree = 2, kAllCarriers = 3 };
    static constexpr size_t kOperators = 3;
    static constexpr float kMaximumFeedback = 0.44f;

    explicit ThreeOpFM(float sampleRate);

    void OnSampleRateChanged() override {}
    /// Audio thread: n samples (n <= 256) of outAudio.
    void Process(size_t n);

    /// The ratio table the inRatio indexes select from.
    const std::vector<float>& RatioTable() const { return ratioTable_; }
    /// The routing of the last block.
    int CurrentAlgorithm() const { return algorithm_; }
    /// Operator i (0-based), read by tests.
    const FMOperator& Operator(size_t i) const { return operators_[i]; }
    /// Cutoff of the external-FM smoothing filters, Hz.
    float SmoothingCutoff() const { return smoothCutoff_; }

    std::array<SubModule<ADSR>, kOperators> adsr = MakeSubModules<ADSR, kOperators>(this);

    InputVar inFrequency{this, 0.0f};
    InputVar inFrequencyFine{this, 0.0f};
    InputVar inFrequencyHertz{this, 0.0f};
    InputVar inModularPitch{this, 0.0f};
    InputVar inVelocity{this, 0.0f};
    InputVar inTrig{this, -100000.0f};
    InputVar inGate{this, -100000.0f};
    InputVar inPitchToDecay{this, 0.0f};
    InputVar inAlgorithm{this, 0.0f};
    InputVar inRatio[kOperators] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
    InputVar inRatioFine[kOperators] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
    HybridInputBuffer inExternalFM[kOperators];
    InputVar inExternalEnv[kOperators] = {{this, -100000.0f}, {this, -100000.0f}, {this, -100000.0f}};
    InputVar inVelocityToADSR[kOperators] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
    InputVar inPitchEnvAmount[kOperators] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
    InputVar inPitchEnvDecay[kOperators] = {{this, -1.0f}, {this, -1.0f}, {this, -1.0f}};
    InputVar inPitchEnvLinExp[kOperators] = {{this, 10.0f}, {this, 10.0f}, {this, 10.0f}};
    InputVar inVolume[kOperators] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
    InputVar inFeedbackAmount[kOperators] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
    InputVar inKeyToVolume[kOperators] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
    InputVar inAttack[kOperators] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
    InputVar inDecay[kOperators] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
    InputVar inSustain[kOperators] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
    InputVar inRelease[kOperators] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
    OutputLed outExternalEnvLed[kOperators];
    OutputLed outInternalEnvLed[kOperators];
    OutputBuffer outAudio;

private:
    // Points operator i's added modulation at silence, the input's samples or a smoothed CV ramp.
    void SetExternalFM(size_t i, size_t n);
    template <int A>
    void Run(float* __restrict out, size_t n);

    std::array<FMOperator, kOperators> operators_;
    std::vector<float> ratioTable_ = MakeFMRatioTable();
    float previousExternalFM_[kOperators] = {0.0f, 0.0f, 0.0f};
    float smoothing_[kOperators][kMaxBlockSize] = {};
    FMLowPass smoothFilter_[kOperators];
    float smoothG_ = 0.5f;
    float smoothK_ = 1.4142135f;
    float smoothRate_ = 44100.0f;
    float smoothCutoff_ = 1000.0f;
    int algorithm_ = kStack;
};

}  // namespace qc4
