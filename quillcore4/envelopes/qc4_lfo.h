// Control-rate LFO: sine, triangle and rectangle with pulse width, phase offset, amplitude,
// reset and a random amount that gives every half-cycle its own peak; one value per block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class LFO : public ModuleBase {
public:
    explicit LFO(float sampleRate);

    void OnSampleRateChanged() override {}
    void ClearState() override {}
    void Process(size_t frames);

    // A pulse-width value folded into 0..1 by reflection at 0 and 1.
    static float FoldPulseWidth(float w);

    InputVar frequency{this, 0.0f};
    InputVar pulseWidth{this, 5.0f};
    InputVar phaseOffset{this, 0.0f};
    InputVar random{this, 0.0f};
    InputVar amplitude{this, 10.0f};
    InputVar reset{this, 0.0f};

    OutputVar sine;
    OutputLed sineLed;
    OutputVar triangle;
    OutputLed triangleLed;
    OutputVar rectangle;
    OutputLed rectangleLed;
    OutputVar startOfCycle;
    OutputLed startOfCycleLed;

    float phase = 0.0f;
    bool restart = false;
    bool firstRun = true;
    bool startPending = true;
    std::mt19937 generator;
    float top = 1.0f;       // of the present cycle
    float bottom = 1.0f;    // of the present cycle
    float nextTop = 1.0f;   // of the next cycle

private:
    float DrawFraction(float amount) { return amount * float(generator()) / 2147483648.0f; }
};

}  // namespace qc4
