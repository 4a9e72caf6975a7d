/*
 * Builds one filter page for two module types. The constructor picks a definition by the module's
 * type version, then gives the knobs that both pages share their steps and bubbles. The definition
 * is loaded before those calls, which name its knobs.
 */
#include "rack_editor/panels/state_variable_filter_panel.h"

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

namespace {

// One unit of cutoff is an octave, so a semitone is 1/12 and a cent 1/1200, about 0.00083.
constexpr double kSemitone = 1.0 / 12.0;
constexpr double kCent = kSemitone / 100.0;

}  // namespace

StateVariableFilterGUI::StateVariableFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module) {
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetOnlineHelpPage("state-variable-filter");
    // The null test must come first. A null module, or a version below 3, takes the older page and
    // gets no gain bubbles.
    if (module != nullptr && module->GetTypeVersion() >= kFirstVersionWithGainBubbles) {
        LoadGUIDefinition("state-variable-filter-2ch-v3");
        SetupBubble("inInputGain", shared.decibelsExp, nullptr, nullptr);
        SetupBubble("inOutputGain", shared.decibelsExp, nullptr, nullptr);
    } else {
        LoadGUIDefinition("state-variable-filter-2ch");
    }
    SetValueIncrement("inCutoff", kSemitone, kCent);
    SetupBubble("inCutoff", shared.hertz, shared.noteTuner, nullptr);
    SetupBubble("inQ", shared.resonance, nullptr, nullptr);
    SetupBubble("inSelfModulation", shared.percent10V, nullptr, nullptr);
    SetupBubble("inLPHPMix", shared.mixMiddle100, nullptr, nullptr);
    SetupBubble("inFMAmount", shared.percent10V, shared.decibelsLin10V, nullptr);
}

void RegisterStateVariableFilterPanel() {
    RegisterModuleGUI<StateVariableFilterGUI>("SVF2Ch");
    RegisterModuleGUI<StateVariableFilterGUI>("SVF2ChV3");
}

}  // namespace QuorvelanderGUI
