// Eight-step sequencers driven by an external clock. The gate sequencer plays eight on/off steps,
// with a swap input that flips the current step and a clock output per step. The gate + CV
// sequencer plays eight steps of gate and CV knob, scaled into a voltage range with a pitch offset
// and optional semitone quantization; a record trigger overwrites the current step with an
// incoming voltage, played back unscaled.
// Audio thread, once per engine block; neither uses the block length. Nothing allocates.
#pragma once

#include <cstddef>
#include <utility>

#include "quillcore4/cvutil/qc4_step_sequencer.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class GateSequencer8 : public ModuleBase {
public:
    explicit GateSequencer8(float sampleRate) : GateSequencer8(sampleRate, std::make_index_sequence<8>()) {}
    void OnSampleRateChanged() override {}

    /// One engine block; the frame count is not used.
    void Process(size_t frames);

    InputVar clock{this, 0.0f};
    InputVar manualClock{this, 0.0f};
    InputVar reset{this, 0.0f};
    InputVar manualReset{this, 0.0f};
    InputVar swapStep{this, 0.0f};
    InputVar sequenceLength{this, 10.0f};
    InputVar steps[8];   ///< switches: on at 2 and above
    OutputLed stepProgramLeds[8];
    OutputLed stepRunLeds[8];
    OutputVar stepClocks[8];
    OutputVar longGate;
    OutputVar shortGate;
    OutputLed longGateLed;
    OutputLed shortGateLed;

    bool swapped[8] = {};
    bool gate = false;
    int position = stepseq::kBeforeFirstStep;

private:
    template <size_t... I>
    GateSequencer8(float sampleRate, std::index_sequence<I...>)
        : ModuleBase(sampleRate), steps{((void)I, InputVar(this, 0.0f))...} {}
    void ResetSteps();
};

class GateCVSequencer8 : public ModuleBase {
public:
    explicit GateCVSequencer8(float sampleRate)
        : GateCVSequencer8(sampleRate, std::make_index_sequence<8>()) {}
    void OnSampleRateChanged() override {}

    /// One engine block; the frame count is not used.
    void Process(size_t frames);

    /// The nearest semitone of a voltage, halves upward.
    static float Quantize(float x);

    InputVar clock{this, 0.0f};
    InputVar manualClock{this, 0.0f};
    InputVar reset{this, 0.0f};
    InputVar manualReset{this, 0.0f};
    InputVar quantize{this, 0.0f};
    InputVar recordTrigger{this, 0.0f};
    InputVar recordCV{this, 0.0f};
    InputVar rangeStart{this, -5.0f};
    InputVar rangeWidth{this, 10.0f};
    InputVar pitch{this, 0.0f};
    OutputLed quantizeLed;
    InputVar sequenceLength{this, 10.0f};
    InputVar stepCVs[8];     ///< knobs 0..10
    InputVar stepGates[8];   ///< switches: on at 2 and above
    OutputLed stepRunLeds[8];
    OutputLed stepRecordedLeds[8];
    OutputLed stepGateLeds[8];
    OutputVar longGate;
    OutputVar shortGate;
    OutputVar cv;
    OutputLed longGateLed;
    OutputLed shortGateLed;

    bool recorded[8] = {};
    float recordedValues[8] = {};
    bool gate = false;
    float currentValue = 5.0f;
    int position = stepseq::kBeforeFirstStep;

private:
    template <size_t... I>
    GateCVSequencer8(float sampleRate, std::index_sequence<I...>)
        : ModuleBase(sampleRate),
          stepCVs{((void)I, InputVar(this, 5.0f))...},
          stepGates{((void)I, InputVar(this, 0.0f))...} {}
};

}  // namespace qc4
