// Module class of "Level": the range a signal covered since the panel's last tick, drawn by the
// panel as a bar on a glow display, bipolar or unipolar.
#pragma once

#include "core/module.h"
#include "quillcore4/visualizers/qc4_level.h"

namespace QuorvelanderModules {

class Level : public Quorvelander::ModuleWrapper<qc4::Level> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// Signal, level output, mode switch, the two mode LEDs.
    void FillIO() override;
};

}  // namespace QuorvelanderModules
