/*
 * Sets up the low-pass gate's page and registers it. Both CV inputs get the same two quick-connect
 * rules, four in all, and the level, bias and ping knobs get their bubbles once the definition has
 * been loaded.
 */
#include "rack_editor/panels/lpg_panel.h"

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

LPGGUI::LPGGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("lpg");
    SetOnlineHelpPage("lpg");
    // A gate's CV inputs are usually fed by an envelope or straight by a gate.
    for (const char* jack : {"jack:inCV1", "jack:inCV2"})
        for (const char* output : {"outEnvelope", "outGate"}) AddQuickConnectRule(jack, "", output);
    // The ping input takes the trigger rules instead of the envelope and gate pair above.
    AddTrigQuickConnectRules("jack:inPingTrig");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inCV1Level", shared.percent10V, nullptr, nullptr);
    SetupBubble("inCV2Level", shared.percent10V, nullptr, nullptr);
    SetupBubble("inBias", shared.volts, nullptr, nullptr);
    SetupBubble("inPingLevel", shared.volts, nullptr, nullptr);
}

void RegisterLPGPanel() { RegisterModuleGUI<LPGGUI>("LPG"); }

}  // namespace QuorvelanderGUI
