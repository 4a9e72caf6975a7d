// The "Glide" module (type "Portamento"): a blend of constant-rate and exponential glide for
// pitch CV, polyphonic with an initial pitch taken on wake.
#pragma once

#include "modules/cvutil/polyphonic_portamento_module.h"
#include "quillcore4/cvutil/qc4_portamento.h"

namespace QuorvelanderModules {

class Portamento : public PolyphonicPortamentoModule<qc4::Portamento> {
public:
    explicit Portamento(Quorvelander::SynthState* state) : PolyphonicPortamentoModule(state, "inPitch") {}
    void FillIO() override;
};

}  // namespace QuorvelanderModules
