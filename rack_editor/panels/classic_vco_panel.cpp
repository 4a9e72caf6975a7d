/*
 * Lays out the Classic VCO page from its definition, then hands the page and module to the tuning
 * knobs' helper and gives the two remaining modulation controls percent bubbles taken from the
 * formatters shared between panels.
 */
#include "rack_editor/panels/classic_vco_panel.h"

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

ClassicVCOGUI::ClassicVCOGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("classic-vco");
    SetOnlineHelpPage("classic-vco");
    tuning_.Setup(*this, module);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inFMAmount", shared.percent10V, nullptr, nullptr);
    SetupBubble("inPulseWidth", shared.percent10V, nullptr, nullptr);
}

void RegisterClassicVCOPanel() { RegisterModuleGUI<ClassicVCOGUI>("ClassicVCO"); }

}  // namespace QuorvelanderGUI
