// The Input module's DSP: input gain and a level meter per channel (five-LED bar and clip LED).
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class StereoAudioIn : public ModuleBase {
public:
    // Envelope and mean-square follower of one channel, at host level.
    struct Detector {
        float meanSquareCoefficient = 0.0f;
        float meanSquare = 0.0f;
        float clipLimit = 0.0f;
        float sampleRate = 0.0f;
        float attack = 0.0f;
        float release = 0.0f;
        double integrator = 0.0;
        double envelope = 0.0;
        bool clip = false;
        float inputScale = 25.0f;

        void Setup(float rate);
        void Run(const float* y, size_t n);
        // Runs two detectors over their channels at once, each as Run would.
        static void RunPair(Detector (&d)[2], const float* left, const float* right, size_t n);
        // Mean-square level in dB, 20 dB above host full scale; -180 for silence.
        float LevelDb() const;
    };

    struct LedBar {
        OutputLed* leds;
        float thresholds[5];
        void Show(float levelDb);
    };

    explicit StereoAudioIn(float sampleRate);
    void OnSampleRateChanged() override { SetupDetectors(); }
    void ClearState() override { SetupDetectors(); }
    void Process(size_t n);

    InputBuffer left;
    InputBuffer right;
    OutputBuffer outLeft;
    OutputBuffer outRight;
    InputVar gain{this, 5.0f};
    OutputLed levelLeds[2][5];
    OutputLed clipLeds[2];
    Detector detectors[2];
    LedBar bars[2];
    // Both channels' detectors run side by side; tests turn it off to compare with one at a time.
    bool pairDetectors = true;
    // A block whose gain stands at one finite value scales by one factor; tests turn it off to
    // compare with the ramp worked out sample by sample.
    bool shortcutSteadyGain = true;

private:
    void SetupDetectors();
};

}  // namespace qc4
