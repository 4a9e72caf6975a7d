// The "Reverberator" module: the stereo reverb core in the rack, with the longer decay curve, its
// own filter defaults and every sound control except the on/off gate (always on).
#pragma once

#include "core/module.h"
#include "quillcore4/effects/qc4_standard_reverb.h"

namespace QuorvelanderModules {

class Reverberator : public Quorvelander::ModuleWrapper<qc4::StandardReverb> {
public:
    explicit Reverberator(Quorvelander::SynthState* state);
    void FillIO() override;
};

}  // namespace QuorvelanderModules
