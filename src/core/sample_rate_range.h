// The sample rates the engine runs at, and the engine block each one gives.
//
// The engine block is 0.5 ms of audio and every block buffer holds qc4::kMaxBlockSize frames, so
// the rates are bounded on both sides: below the lowest the block has no frame (processing could
// never advance), above the highest it would not fit the buffers. A host may still set any
// value; the layers that take a rate from outside refuse the others with one message and
// silence rather than run at them.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/kiv_sample_rate_range.h"
#include "quillcore4/qc4_module_base.h"

namespace Quorvelander {

using kiv::IsSupportedSampleRate;
using kiv::kHighestSampleRate;
using kiv::kLowestSampleRate;

/// Frames in the engine block at a rate: the single-precision product 0.0005 x rate, truncated.
/// Only meaningful for a supported rate.
constexpr size_t EngineBlockFrames(float rate) { return size_t(0.0005f * rate); }

static_assert(EngineBlockFrames(kLowestSampleRate) == 1, "the lowest rate gives a block of one frame");
static_assert(EngineBlockFrames(kHighestSampleRate) <= qc4::kMaxBlockSize, "the highest rate's block fits the buffers");

/// Says on stderr that a rate is refused and that the output stays silent until a supported
/// one is set. Not for the audio thread.
inline void PrintUnsupportedSampleRate(float rate) {
    std::fprintf(stderr,
                 "Sample rate %g Hz is not supported (%g to %g Hz): the output is silent until a supported rate is "
                 "set.\n",
                 double(rate), double(kLowestSampleRate), double(kHighestSampleRate));
}

}  // namespace Quorvelander
