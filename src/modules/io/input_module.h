// The Input module: the user's view of the host's audio input in the effect topology.
#pragma once

#include <string>
#include <vector>

#include "core/module.h"
#include "quillcore4/io/qc4_stereo_audio_in.h"

namespace QuorvelanderModules {

inline const std::vector<std::string>& InputModuleAutomationList() {
    // Built on the first call and kept for the rest of the program, so the pointer that FillIO
    // passes to SetAutomationList stays valid.
    static const std::vector<std::string> list{"inGain"};
    return list;
}

class StereoAudioIn : public Quorvelander::ModuleWrapper<qc4::StereoAudioIn> {
public:
    using ModuleWrapper::ModuleWrapper;

    void FillIO() override {
        DeclareQuadraticCVInputWithDefault(&dsp_.gain, "inGain", 0.0f, 20.0f, 5.0f);
        DeclareAudioInput(&dsp_.left, "inAudioLeft");
        DeclareAudioInput(&dsp_.right, "inAudioRight");
        DeclareAudioOutput(&dsp_.outLeft, "outAudioLeft");
        DeclareAudioOutput(&dsp_.outRight, "outAudioRight");
        // In both LED pairs index 0 is the left channel and index 1 the right.
        DeclareLedArray(dsp_.levelLeds[0], "outLevelLeftLed");
        DeclareLedArray(dsp_.levelLeds[1], "outLevelRightLed");
        DeclareLed(&dsp_.clipLeds[0], "outPeakLeftLed");
        DeclareLed(&dsp_.clipLeds[1], "outPeakRightLed");
        // The entry has to match the name declared for the gain input above, so rename the two
        // together.
        SetAutomationList(&InputModuleAutomationList());
        SetupMultiChannel("outAudioLeft", "outAudioRight");
    }
};

}  // namespace QuorvelanderModules
