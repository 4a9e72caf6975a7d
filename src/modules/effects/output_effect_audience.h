// Whether anything can ever observe an output effect. In the effect topology the voice mixer
// feeds the four output effects, but nothing reads their outputs and no rack shows their panels;
// a synth state's topology is fixed when it is made and its internal wiring is laid once, when
// the document builds its fixed paths, so there they never gain an observer. An unheard effect
// does no work at all: every sample and state it would compute is one nobody can see.
#pragma once

#include <cstddef>

#include "core/synth_state.h"
#include "quillcore4/qc4_module_base.h"

namespace QuorvelanderModules {

class OutputEffectAudience {
public:
    explicit OutputEffectAudience(const Quorvelander::SynthState* state)
        : unheard_(state != nullptr && state->IsEffectTopology()) {}

    // True when the effect's block may be left out: nobody can observe it, and skipping is on.
    bool SkipBlock() const { return unheard_ && skipUnheard; }
    // True in the effect topology, where the effect's outputs and panel reach nobody.
    bool Unheard() const { return unheard_; }

    // Tests turn it off to compare with the effect processing as if heard.
    bool skipUnheard = true;

private:
    const bool unheard_;
};

// The unheard block of a stereo effect: its outputs hold silence (written once, then known).
inline void SilenceUnheardOutputs(qc4::OutputBuffer& left, qc4::OutputBuffer& right, size_t n) {
    left.WriteSilence(n);
    right.WriteSilence(n);
}

}  // namespace QuorvelanderModules
