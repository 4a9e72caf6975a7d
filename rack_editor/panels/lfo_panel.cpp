/*
 * Sets up the LFO page's quick-connect rules, bubbles and tempo sync, and registers it.
 */
#include "rack_editor/panels/lfo_panel.h"

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

LFOGUI::LFOGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("lfo");
    SetOnlineHelpPage("lfo");
    // Clearing comes first, so that the gate rules replace the reset jack's existing rules instead
    // of adding to them.
    ClearQuickConnectRules("jack:inReset");
    AddGateQuickConnectRules("jack:inReset");
    AddQuickConnectRule("jack:inAmplitude", "", "outEnvelope");
    AddQuickConnectRule("jack:inAmplitude", "", "outCV1");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inFrequency", shared.lowHertz, shared.bpm, nullptr);
    for (const char* knob : {"inPulseWidth", "inPhase", "inRandom"}) SetupBubble(knob, shared.percent10V, nullptr, nullptr);
    // Not inverted, unlike a pulse length: the rate rises with the tempo.
    AddSyncableInput("inFrequency", "Rate", false);
}

void RegisterLFOPanel() { RegisterModuleGUI<LFOGUI>("LFO"); }

}  // namespace QuorvelanderGUI
