#include "rack_editor/panels/classic_vco_panel.h"

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

namespace {

constexpr double kSemitone = 1.0 / 12.0;
constexpr double kCent = kSemitone / 100.0;

}  // namespace

ClassicVCOGUI::ClassicVCOGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("classic-vco");
    SetOnlineHelpPage("classic-vco");
    if (module != nullptr) {
        const float* coarse = module->GetCVInputValuePtr("inFrequency");
        const float* fine = module->GetCVInputValuePtr("inFrequencyFine");
        const float* hertz = module->GetCVInputValuePtr("inFrequencyHertz");
        for (SpecialFormatters::UnifiedTuning* tuning :
             std::initializer_list<SpecialFormatters::UnifiedTuning*>{&hertz_, &note_, &ratio_})
            tuning->SetValuePointers(coarse, fine, hertz);
    }
    SetValueIncrement("inFrequency", kSemitone, kCent);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inFrequency", &hertz_, &note_, &ratio_);
    SetupBubble("inFrequencyFine", shared.cents5VPerSemitone, &hertz_, &ratio_);
    SetupBubble("inFrequencyHertz", shared.linearHertzFine, nullptr, nullptr);
    SetupBubble("inFMAmount", shared.percent10V, nullptr, nullptr);
    SetupBubble("inPulseWidth", shared.percent10V, nullptr, nullptr);
}

void RegisterClassicVCOPanel() { RegisterModuleGUI<ClassicVCOGUI>("ClassicVCO"); }

}  // namespace QuorvelanderGUI
