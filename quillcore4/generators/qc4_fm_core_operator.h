// A single FM operator as a module: four phase-modulation inputs with their own depths (the
// second through an adjustable low-pass), feedback, and a frequency that is a pitch times a
// ratio from a fixed table.
#pragma once

#include <cstddef>
#include <vector>

#include "quillcore4/generators/qc4_fm_operator.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class FMCoreOperator : public ModuleBase {
public:
    explicit FMCoreOperator(float sampleRate) : ModuleBase(sampleRate) {}

    void OnSampleRateChanged() override {}
    /// Audio thread: n samples (n <= 256) of outAudio.
    void Process(size_t n);

    /// The ratio table the inRatio index selects from (read by the panel's formatter).
    const std::vector<float>& RatioTable() const { return ratioTable_; }
    /// The low-pass cutoff of the last block, Hz.
    float LowPassCutoff() const { return lowPassCutoff_; }
    /// The low-pass coefficient g of the last block.
    float LowPassG() const { return lowPassG_; }
    /// The embedded operator (read by tests).
    const FMOperator& Operator() const { return operator_; }

    InputVar inFrequency{this, 0.0f};
    InputVar inFrequencyFine{this, 0.0f};
    InputVar inFrequencyHertz{this, 0.0f};
    InputVar inModularPitch{this, 0.0f};
    InputVar inAmplitude{this, 10.0f};
    InputVar inRatio{this, 0.0f};
    InputVar inRatioFine{this, 0.0f};
    InputVar inFeedbackAmount{this, 0.0f};
    InputVar inFMAmount[4] = {{this, 1.0f}, {this, 1.0f}, {this, 1.0f}, {this, 1.0f}};
    InputVar inLowPassFM2{this, 6.393856f};
    InputBuffer inFM[4];
    OutputBuffer outAudio;

    static constexpr float kMaximumFeedback = 0.44f;

private:
    FMLowPass lowPass_;
    float lowPassG_ = 0.0f;
    float lowPassK_ = 1.4142135f;
    float lowPassRate_ = 44100.0f;
    float lowPassCutoff_ = 1000.0f;
    FMOperator operator_;
    std::vector<float> ratioTable_ = MakeFMRatioTable();
};

}  // namespace qc4
