/*
 * Loads the page definition and gives its knobs' bubbles shared formatters, chosen by input name;
 * the page keeps no state and does no work per tick.
 */
#include "rack_editor/panels/pluck_envelope_panel.h"

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

PluckEnvelopeGUI::PluckEnvelopeGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("pluck-env");
    // The help page is called "pluck-envelope", while the definition is "pluck-env".
    SetOnlineHelpPage("pluck-envelope");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    for (const char* time : {"inPluckTime1", "inPluckTime2"}) SetupBubble(time, shared.seconds, nullptr, nullptr);
    // These four inputs share one percent scale, so a change here affects them together.
    for (const char* amount : {"inLogExp1", "inLogExp2", "inVelocityAmount1", "inVelocityAmount2"})
        SetupBubble(amount, shared.percent5V, nullptr, nullptr);
    SetupBubble("inMixBalance", shared.mixMiddle50, nullptr, nullptr);
}

void RegisterPluckEnvelopePanel() { RegisterModuleGUI<PluckEnvelopeGUI>("PluckEnvelope"); }

}  // namespace QuorvelanderGUI
