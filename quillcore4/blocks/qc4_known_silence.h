// The silence check of an effect's audio inputs that trusts a source written as silence: such a
// block holds +0 throughout (every writer of silence writes +0 and marks it), so its samples need
// no look. The answer is that of InputIsExactSilence.
#pragma once

#include <cstddef>

#include "quillcore4/blocks/qc4_hybrid_io.h"
#include "quillcore4/blocks/qc4_idle_block_gate.h"
#include "quillcore4/qc4_module_base.h"

namespace qc4 {

// InputIsExactSilence, looking at the samples only when the source was not written as silence.
inline bool InputIsKnownOrExactSilence(const InputBuffer& in, size_t n) {
    return hybrid::IsKnownZeroBlock(in, n) || InputIsExactSilence(in, n);
}

}  // namespace qc4
