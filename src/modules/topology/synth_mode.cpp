/*
 * Declares the module's one input, a two-value list, and binds the type name "SynthMode".
 */
#include "modules/topology/synth_mode.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void SynthMode::FillIO() { DeclareListCVInput(&dsp_.monoPoly, "inMonoPoly", {0.0f, 1.0f}); }

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("SynthMode", QuorvelanderModules::SynthMode);
