// The noise source module ("NoiseSourceV2") and its older type ("NoiseSource"), which differ
// only in the legacy CV gate of the DSP object.
#pragma once

#include "core/module.h"
#include "quillcore4/generators/qc4_noise_source.h"

namespace QuorvelanderModules {

template <bool Legacy>
class NoiseSource : public Quorvelander::ModuleWrapper<qc4::NoiseSource> {
public:
    explicit NoiseSource(Quorvelander::SynthState* state) : ModuleWrapper(state) { dsp_.legacyCvGate = Legacy; }

    void FillIO() override;
};

extern template class NoiseSource<false>;
extern template class NoiseSource<true>;

}  // namespace QuorvelanderModules
