#include "rack_editor/panels/tuning_knobs.h"

#include "core/module.h"
#include "rack_editor/widgets/gui_definition_loader.h"

namespace QuorvelanderGUI {

void TuningKnobs::Setup(GUIDefinitionLoader& page, Quorvelander::Module* module) {
    if (module != nullptr) {
        const float* coarse = module->ReadCVInputValuePtr("inFrequency");
        const float* fine = module->ReadCVInputValuePtr("inFrequencyFine");
        const float* offset = module->ReadCVInputValuePtr("inFrequencyHertz");
        hertz.SetValuePointers(coarse, fine, offset);
        note.SetValuePointers(coarse, fine, offset);
        ratio.SetValuePointers(coarse, fine, offset);
    }
    page.SetValueIncrement("inFrequency", kSemitone, kCent);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    page.SetupBubble("inFrequency", &hertz, &note, &ratio);
    page.SetupBubble("inFrequencyFine", shared.cents5VPerSemitone, &hertz, &ratio);
    page.SetupBubble("inFrequencyHertz", shared.linearHertzFine, nullptr, nullptr);
}

}  // namespace QuorvelanderGUI
