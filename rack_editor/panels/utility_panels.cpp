/*
 * Builds the pages of small CV and stereo modules: load a definition, name the help page, then
 * attach formatters and step sizes to the controls. The divider page adds three meters that it
 * owns itself; they are placed while the definition loads and pointed at module values afterwards.
 * Registration ties each panel type to a module type name.
 */
#include "rack_editor/panels/utility_panels.h"

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/sketch_control.h"

namespace QuorvelanderGUI {

DefinitionOnlyGUI::DefinitionOnlyGUI(ModuleGUIPanel* panel, Quorvelander::Module* module, const char* definition,
                                     const char* helpPage, int colourFamily)
    : ModuleGUI(panel, module), colourFamily_(colourFamily) {
    LoadGUIDefinition(definition);
    SetOnlineHelpPage(helpPage);
}

template <size_t Ch>
CrossfaderGUI<Ch>::CrossfaderGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("crossfader-" + std::to_string(Ch) + "ch");
    SetOnlineHelpPage("crossfader");
    ClearQuickConnectRules("jack:inReset");
    SetupLikeAttenuverter("1x-knob-dark-grey:inAudioModulation");
    SetupBubble("inCrossfade", GetSharedVoltFormatters().percent10V, nullptr, nullptr);
}
// The constructor's body is here and not in the header, so a channel count needs an explicit
// instantiation here; another count would fail to link without one.
template class CrossfaderGUI<2>;

PannerGUI::PannerGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("panner");
    SetOnlineHelpPage("panner");
    SetupBubble("inPan", GetSharedVoltFormatters().percent5V, nullptr, nullptr);
    SetupLikeAttenuverter("1x-knob-dark-grey:inAudioModulation");
}

ADivBByCGUI::ADivBByCGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    // HandlePlaceholder uses the meters without a null test, so they must exist before
    // LoadGUIDefinition. The load also has to be called from this constructor: during a base
    // constructor the virtual call would not reach this class's override.
    for (auto& meter : meters_)
        meter = std::make_unique<kiv::ui::CVLevelDisplay>(juce::Colour(kMeterColour), -kMeterRange, kMeterRange,
                                                          kMeterRate);
    LoadGUIDefinition("a-div-b-by-c");
    SetOnlineHelpPage("a-div-b-by-c");
    const VoltFormatter* twoDecimals = GetSharedVoltFormatters().plain2Decimals;
    for (const char* knob : {"inA", "inB", "inC"}) {
        SetupBubble(knob, twoDecimals, nullptr, nullptr);
        SetValueIncrement(knob, 1.0, 0.01);
    }
    // A and B are read at their input sources, the result at the output. Without a module the
    // meters get no pointer.
    if (Quorvelander::Module* m = GetModule()) {
        meters_[0]->SetValuePointer(m->GetCVInputSourceValuePtr("inA"));
        meters_[1]->SetValuePointer(m->GetCVInputSourceValuePtr("inB"));
        meters_[2]->SetValuePointer(m->GetCVOutputValuePtr("outResult"));
    }
}

void ADivBByCGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    const std::string name = placeholder != nullptr ? placeholder->id : std::string();
    const char* names[3] = {"levelA", "levelB", "levelOut"};
    for (size_t k = 0; k < 3; ++k) {
        if (name != names[k]) continue;
        meters_[k]->setBounds(x, y, w, h);
        // Passes get() and not release(): meters_ stays the owner, so Meter() still works after
        // placing.
        AddControl(meters_[k].get(), true, false);
    }
}

void RegisterUtilityPanels() {
    RegisterModuleGUI<LeftRightToMidSideGUI>("LeftRightToMidSide");
    RegisterModuleGUI<MidSideToLeftRightGUI>("MidSideToLeftRight");
    RegisterModuleGUI<CrossfaderGUI<2>>("Crossfader2Ch");
    RegisterModuleGUI<MultiLogicGUI>("MultiLogic");
    RegisterModuleGUI<ADivBByCGUI>("ADivBByC");
    RegisterModuleGUI<BiasGUI>("Bias");
    RegisterModuleGUI<ScaleGUI>("Scale");
    RegisterModuleGUI<MultiInverterGUI>("MultiInverter");
    RegisterModuleGUI<PannerGUI>("Panner");
    RegisterModuleGUI<CompareGUI>("Compare");
}

}  // namespace QuorvelanderGUI
