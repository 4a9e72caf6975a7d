// Module class of "PitchDetector": pitch CV, new-note trigger and gate of a monophonic signal. The
// pre-filter cutoff (100 Hz) and the minimum gate hold (60 ms) are fixed; the note and hertz
// displays read the pitch under names of their own.
#pragma once

#include "core/module.h"
#include "quillcore4/cvutil/qc4_pitch_detector.h"

namespace QuorvelanderModules {

class PitchDetector : public Quorvelander::ModuleWrapper<qc4::PitchDetector> {
public:
    /// 100 Hz as pitch volts (qc4::kMiddleC x 2^v).
    static constexpr float kPreFilterCutoff = -1.3875036f;
    /// 60 ms as log2 of milliseconds.
    static constexpr float kMinimumGateHold = 5.9068904f;

    explicit PitchDetector(Quorvelander::SynthState* state) : ModuleWrapper(state) {
        dsp_.inLowPassCutoff.value = kPreFilterCutoff;
        dsp_.inHoldTime.value = kMinimumGateHold;
    }
    /// Audio input, pitch (three names), trigger and its LED, gate; the former output names.
    void FillIO() override;
};

}  // namespace QuorvelanderModules
