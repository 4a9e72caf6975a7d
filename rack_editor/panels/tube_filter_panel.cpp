/*
 * Builds the tube filter page: after the definition is loaded, the frequency knob gets musical
 * steps and two readings, and the other knobs one reading each. Registration ties the class to its
 * type name.
 */
#include "rack_editor/panels/tube_filter_panel.h"

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

namespace {

// An increment of 1.0 is an octave, so the coarse step is about 0.0833 and the fine step a
// hundredth of that.
constexpr double kSemitone = 1.0 / 12.0;
constexpr double kCent = kSemitone / 100.0;

}  // namespace

TubeFilterGUI::TubeFilterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("tube-filter");
    SetOnlineHelpPage("tube-filter");
    SetValueIncrement("inFrequency", kSemitone, kCent);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inFrequency", shared.hertz, shared.noteTuner, nullptr);
    SetupBubble("inTone", shared.knobPercentFormatter, nullptr, nullptr);
    SetupBubble("inDecay", shared.knobPercentFormatter, nullptr, nullptr);
    SetupBubble("inOutputTrim", shared.decibelsExp, nullptr, nullptr);
}

void RegisterTubeFilterPanel() { RegisterModuleGUI<TubeFilterGUI>("TubeFilter"); }

}  // namespace QuorvelanderGUI
