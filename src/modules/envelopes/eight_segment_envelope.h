// The eight-segment envelope module.
#pragma once

#include "core/module.h"
#include "quillcore4/envelopes/qc4_eight_segment_envelope.h"

namespace QuorvelanderModules {

// Adapts the eight-segment envelope core to the module system, adding only the port names, ranges
// and start values in FillIO.
class EightSegmentEnvelopeModule : public Quorvelander::ModuleWrapper<qc4::MultiSegmentEnvelopeModule<8>> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override;
};

}  // namespace QuorvelanderModules
