/*
 * Builds the VCA's page from its definition, then gives both amplitude channels the same
 * quick-connect rules and bubbles by looping over the control names. A change inside either loop
 * therefore reaches both channels.
 */
#include "rack_editor/panels/dual_vca_panel.h"

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

DualVCAGUI::DualVCAGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("dual-vca");
    SetOnlineHelpPage("vca");
    for (const char* jack : {"jack:inAmplitude1", "jack:inAmplitude2"}) {
        AddQuickConnectRule(jack, "", "outEnvelope");
        AddQuickConnectRule(jack, "", "outGate");
    }
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    // The prefix picks the knob here and the jack above, as both kinds of control carry the same
    // input name.
    for (const char* attenuator : {"1x-knob-light-grey:inAmplitude1", "1x-knob-light-grey:inAmplitude2"})
        SetupBubble(attenuator, shared.percent5V, shared.decibelsLin5V, nullptr);
    SetupBubble("inBias", shared.volts, nullptr, nullptr);
}

void RegisterDualVCAPanel() { RegisterModuleGUI<DualVCAGUI>("VCA2Ch"); }

}  // namespace QuorvelanderGUI
