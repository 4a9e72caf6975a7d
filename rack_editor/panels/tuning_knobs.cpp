/*
 * Binds three displays to one set of coarse, fine and offset inputs, then attaches them to the
 * page's tuning knobs, so moving one knob changes a pitch that the others show too.
 */
#include "rack_editor/panels/tuning_knobs.h"

#include "core/module.h"
#include "rack_editor/widgets/gui_definition_loader.h"

namespace QuorvelanderGUI {

void TuningKnobs::Setup(GUIDefinitionLoader& page, Quorvelander::Module* module) {
    if (module != nullptr) {
        const Quorvelander::ModuleWordView coarse = module->ReadCVInputValue("inFrequency");
        const Quorvelander::ModuleWordView fine = module->ReadCVInputValue("inFrequencyFine");
        const Quorvelander::ModuleWordView offset = module->ReadCVInputValue("inFrequencyHertz");
        // All three displays must get the same views in the same order, or their readings would
        // disagree about one pitch.
        hertz.SetValueWords(coarse, fine, offset);
        note.SetValueWords(coarse, fine, offset);
        ratio.SetValueWords(coarse, fine, offset);
    }
    page.SetValueIncrement("inFrequency", kSemitone, kCent);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    page.SetupBubble("inFrequency", &hertz, &note, &ratio);
    page.SetupBubble("inFrequencyFine", shared.cents5VPerSemitone, &hertz, &ratio);
    // The offset knob shows just its own hertz, not the combined pitch.
    page.SetupBubble("inFrequencyHertz", shared.linearHertzFine, nullptr, nullptr);
}

}  // namespace QuorvelanderGUI
