// The "Pitch Shifter" module: a stereo pitch-synchronous transposer.
#pragma once

#include "core/module.h"
#include "quillcore4/delays/qc4_pitch_shifter.h"

namespace QuorvelanderModules {

class PitchShifter2Ch : public Quorvelander::ModuleWrapper<qc4::PitchShifter<2>> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
