/*
 * Builds a page from its loaded definition, adding just a help page, and registers it under one
 * type name.
 */
#include "rack_editor/panels/synth_mode_panel.h"

#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

SynthModeGUI::SynthModeGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("mode");
    SetOnlineHelpPage("mode");
}

void RegisterSynthModePanel() { RegisterModuleGUI<SynthModeGUI>("SynthMode"); }

}  // namespace QuorvelanderGUI
