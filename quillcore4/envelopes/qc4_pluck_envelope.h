// Trigger-started decay-only envelope: two decays, each with its own time, curve and velocity
// amount, and their balanced mix. One value per output and engine block.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class PluckEnvelope : public ModuleBase {
public:
    explicit PluckEnvelope(float sampleRate) : ModuleBase(sampleRate) {}

    void OnSampleRateChanged() override {}
    void ClearState() override {}
    void Process(size_t frames);

    InputVar pluckTime[2] = {{this, 0.0f}, {this, 0.0f}};
    InputVar velocityAmount[2] = {{this, 5.0f}, {this, 5.0f}};
    InputVar logExp[2] = {{this, 0.0f}, {this, 0.0f}};
    InputVar mixBalance{this, 5.0f};
    OutputVar pluck[2];
    InputVar velocity{this, 0.0f};
    InputVar trigger{this, 0.0f};
    InputVar manualTrigger{this, 0.0f};
    OutputVar envelope;

    // Per decay: 1 at a trigger, falling linearly to 0 over the decay time.
    float phase[2] = {0.0f, 0.0f};
    float curveFactor[2] = {1.0f, 1.0f};   // 1 / (e^k - 1) of the present curve
    float latchedVelocity = 0.0f;
};

}  // namespace qc4
