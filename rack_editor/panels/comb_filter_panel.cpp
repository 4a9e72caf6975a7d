/*
 * Builds the comb filter's page: it loads the definition, points both pitch displays at the
 * module's coarse and fine values, then hands those displays to the bubbles. The remaining bubbles
 * use the shared formatters.
 */
#include "rack_editor/panels/comb_filter_panel.h"

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

namespace {

// Pitch counts one unit per octave, so a semitone is 1/12 = 0.0833 and a cent 1/1200 = 0.000833.
constexpr double kSemitone = 1.0 / 12.0;
constexpr double kCent = kSemitone / 100.0;

}  // namespace

CombFilterGUI::CombFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("comb-filter");
    SetOnlineHelpPage("comb-filter");
    if (module != nullptr) {
        const Quorvelander::ModuleWordView coarse = module->ReadCVInputValue("inFrequency");
        const Quorvelander::ModuleWordView fine = module->ReadCVInputValue("inFrequencyFine");
        // Both displays watch the same pair of words, so turning either knob changes the pitch
        // they show. Without a module they are given no words.
        hertz_.SetValueWords(coarse, fine, Quorvelander::ModuleWordView());
        note_.SetValueWords(coarse, fine, Quorvelander::ModuleWordView());
    }
    SetValueIncrement("inFrequency", kSemitone, kCent);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inFrequency", &hertz_, &note_, nullptr);
    SetupBubble("inFrequencyFine", &hertz_, shared.cents5VPerSemitone, nullptr);
    SetupBubble("inAmount", shared.percent5V, nullptr, nullptr);
    SetupBubble("inOutputTrim", shared.decibelsExp, nullptr, nullptr);
}

void RegisterCombFilterPanel() { RegisterModuleGUI<CombFilterGUI>("CombFilter"); }

}  // namespace QuorvelanderGUI
