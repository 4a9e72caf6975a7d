/*
 * Builds the equaliser band's page for a given channel count, which affects nothing here but the
 * definition's name. The bubbles use the shared formatters.
 */
#include "rack_editor/panels/eq_filter_panel.h"

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

namespace {

// One unit is an octave, so twelve of these steps, or 1200 cents, double the frequency.
constexpr double kSemitone = 1.0 / 12.0;
constexpr double kCent = kSemitone / 100.0;

}  // namespace

template <int Channels>
EqFilterGUI<Channels>::EqFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    // For two channels this loads "eq-filter-2ch".
    LoadGUIDefinition(DefinitionName());
    SetOnlineHelpPage("eq-filter");
    SetValueIncrement("inCutoff", kSemitone, kCent);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inCutoff", shared.hertz, shared.noteTuner, nullptr);
    SetupBubble("inQ", shared.resonance, nullptr, nullptr);
    SetupBubble("inGain", shared.decibelsExp, nullptr, nullptr);
    SetupBubble("inOutputGain", shared.decibelsExp, nullptr, nullptr);
}

// The constructor's body is in this source file, so each channel count used elsewhere needs its
// own instantiation here or it will not link.
template class EqFilterGUI<2>;

void RegisterEqFilterPanel() { RegisterModuleGUI<EqFilterGUI<2>>("EqFilter2Ch"); }

}  // namespace QuorvelanderGUI
