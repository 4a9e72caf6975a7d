#include "modules/midi/synth_mode.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void SynthMode::FillIO() {
    Quorvelander::CVInputDesc* d = DeclareListCVInput(&dsp_.monoPoly, "inMonoPoly", {0.0f, 1.0f});
    // The switch has no modulation jacks; its saved amounts are 0.
    if (GetVoiceIndex() == 0)
        for (size_t slot = 0; slot < 4; ++slot) d->SetModulationAmount(slot, 0.0f);
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("SynthMode", QuorvelanderModules::SynthMode);
