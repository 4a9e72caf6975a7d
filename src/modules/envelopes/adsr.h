// The ADSR module, its predecessor with an exponential level input, and the compact µADSR.
#pragma once

#include "core/module.h"
#include "quillcore4/envelopes/qc4_adsr.h"

namespace QuorvelanderModules {

// Declares the I/O of the ADSR and its predecessor; the subclass chooses the level input.
class ADSRBase : public Quorvelander::ModuleWrapper<qc4::ADSR> {
public:
    ADSRBase(Quorvelander::SynthState* state, bool dynamicsInput);
    void FillIO() override;

private:
    bool dynamicsInput_;
};

class ADSR : public ADSRBase {
public:
    explicit ADSR(Quorvelander::SynthState* state) : ADSRBase(state, false) {}
};

// The predecessor latches its level at each start.
class ADSRPreZO5 : public ADSRBase {
public:
    explicit ADSRPreZO5(Quorvelander::SynthState* state);
};

class MicroADSR : public Quorvelander::ModuleWrapper<qc4::ADSR> {
public:
    explicit MicroADSR(Quorvelander::SynthState* state);
    void FillIO() override;
};

}  // namespace QuorvelanderModules
