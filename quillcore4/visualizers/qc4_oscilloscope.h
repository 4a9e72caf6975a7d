// The DSP object of the two scope modules: it only holds their inputs. The module feeds the
// capture engine (kiv::OscilloscopeDSP) from them; its own process and state do nothing.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

class Oscilloscope : public ModuleBase {
public:
    explicit Oscilloscope(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    /// Nothing: the module feeds the capture engine.
    void Process(size_t) {}

    InputVar inTimeBase{this, 0.0f};        ///< log2 of seconds per division
    InputVar inTriggerSource{this, 1.0f};   ///< 0 external, 1 channel 1, 2 channel 2
    InputBuffer inTriggerExternal;          ///< external trigger samples
    InputVar inTriggerLevel{this, 0.0f};    ///< volts
    InputVar inTriggerSlope{this, 0.0f};    ///< 0 rising, 1 falling
    InputBuffer inSignal1;                  ///< channel 1
    InputBuffer inSignal2;                  ///< channel 2
    InputVar inScale1{this, 1.0f};          ///< volts per division of channel 1
    InputVar inScale2{this, 1.0f};          ///< volts per division of channel 2
    InputVar inCoupling1{this, 1.0f};       ///< 0 AC, 1 DC
    InputVar inCoupling2{this, 1.0f};       ///< 0 AC, 1 DC
};

}  // namespace qc4
