// The "Slew Limiter" module: linear and exponential slews of one input, polyphonic with an
// initial pitch taken on wake.
#pragma once

#include "modules/cvutil/polyphonic_portamento_module.h"
#include "quillcore4/cvutil/qc4_slew_limiter.h"

namespace QuorvelanderModules {

class SlewLimiter : public PolyphonicPortamentoModule<qc4::SlewLimiter> {
public:
    explicit SlewLimiter(Quorvelander::SynthState* state) : PolyphonicPortamentoModule(state, "inSignal") {}
    void FillIO() override;
    /// Version 1 stored CV values for "inSignal" and "inReset", audio inputs since version 2.
    UserValues ConvertUserValues(const UserValues& old) override;
};

}  // namespace QuorvelanderModules
