/*
 * Gives an oscillator page its combined tuning readout: the caller's three formatters are pointed
 * at the same three module inputs, then handed to the page's bubbles.
 */
#include "rack_editor/panels/tuning_bubbles.h"

#include <initializer_list>

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"

namespace QuorvelanderGUI {

namespace {
constexpr double kSemitone = 1.0 / 12.0;
constexpr double kCent = kSemitone / 100.0;
}  // namespace

// The page receives addresses inside `tuning`, so the caller must keep that object alive for as
// long as the bubbles use it.
void SetupTuningBubbles(ModuleGUI& page, Quorvelander::Module* module, TuningFormatters& tuning) {
    if (module != nullptr) {
        const float* coarse = module->GetCVInputValuePtr("inFrequency");
        const float* fine = module->GetCVInputValuePtr("inFrequencyFine");
        const float* hertz = module->GetCVInputValuePtr("inFrequencyHertz");
        // Naming the base class lets pointers to three different display types share one list.
        for (SpecialFormatters::UnifiedTuning* t :
             std::initializer_list<SpecialFormatters::UnifiedTuning*>{&tuning.hertz, &tuning.note, &tuning.ratio})
            t->SetValuePointers(coarse, fine, hertz);
    }
    page.SetValueIncrement("inFrequency", kSemitone, kCent);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    page.SetupBubble("inFrequency", &tuning.hertz, &tuning.note, &tuning.ratio);
    // The fine knob's own cents come first, then the combined hertz and ratio.
    page.SetupBubble("inFrequencyFine", shared.cents5VPerSemitone, &tuning.hertz, &tuning.ratio);
    page.SetupBubble("inFrequencyHertz", shared.linearHertzFine, nullptr, nullptr);
}

}  // namespace QuorvelanderGUI
