// The "Quantizer" module: rounds pitch to the enabled notes and publishes the current voice's
// pitch for glides and slews that wake.
#pragma once

#include "core/module.h"
#include "modules/midi/polyphonic_portamento_initial_pitch_source.h"
#include "quillcore4/cvutil/qc4_quantizer.h"

namespace QuorvelanderModules {

class Quantizer : public Quorvelander::ModuleWrapper<qc4::Quantizer>, public PolyphonicPortamentoInitialPitchSource {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
    /// The DSP's block, then publishing the first output sample as the current voice's pitch.
    void Process(size_t blockSize) override;
    /// Notes the wake only: the quantizer keeps no state to reset.
    void WakeUp() override { justWoke_ = true; }
    /// Version 1 stored a CV value for "inSignal" and no gain for "inPitch".
    UserValues ConvertUserValues(const UserValues& old) override;

private:
    bool justWoke_ = true;
};

}  // namespace QuorvelanderModules
