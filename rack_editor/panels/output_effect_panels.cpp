/*
 * Builds four effect pages on one small base class that loads a definition and names a help page.
 * Three of them only pass their two names to that base. The delay page also puts its time knob in
 * an update group whose callbacks ask the module to clear its lines. Each page is registered under
 * its module type name.
 */
#include "rack_editor/panels/output_effect_panels.h"

#include <cstdio>

#include "modules/effects/output_delay.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

OutputEffectGUI::OutputEffectGUI(ModuleGUIPanel* panel, Quorvelander::Module* module, const char* definition,
                                 const char* helpPage)
    : ModuleGUI(panel, module) {
    LoadGUIDefinition(definition);
    SetOnlineHelpPage(helpPage);
}

// The two names order their words differently: the definition starts with "output-effect", the
// help page ends with it.
OutputEffectReverbGUI::OutputEffectReverbGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : OutputEffectGUI(panel, module, "output-effect-reverb", "reverb-output-effect") {}

OutputEffectChorusGUI::OutputEffectChorusGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : OutputEffectGUI(panel, module, "output-effect-chorus", "chorus-output-effect") {}

OutputEffectDistortionGUI::OutputEffectDistortionGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : OutputEffectGUI(panel, module, "output-effect-distortion", "distortion-output-effect") {}

OutputEffectDelayGUI::OutputEffectDelayGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : OutputEffectGUI(panel, module, "output-effect-delay", "delay-output-effect") {
    // The base constructor has already loaded the definition, so the knob can be looked up here.
    // Without it the page stays usable but moving the delay time clears nothing.
    Knob* knob = dynamic_cast<Knob*>(GetControl("inDelay"));
    if (knob == nullptr) {
        std::fprintf(stderr, "OutputEffectDelayGUI: couldn't find inDelay knob\n");
        return;
    }
    // The group lives as long as the knob stays in it, and goes with it.
    kiv::SelfDeletingGroupMaker group(true);
    group->AddMember(static_cast<AutomatableControl*>(knob));
    // If the module is of another type, the group is still kept with the knob in it, but no
    // callbacks are set.
    auto* delay = dynamic_cast<QuorvelanderModules::OutputEffectDelayModule*>(module);
    if (delay == nullptr) {
        std::fprintf(stderr, "OutputEffectDelayGUI: failed to get module\n");
        group.Keep();
        return;
    }
    // The request is served by the audio thread at its next block, never during one.
    const kiv::UpdateGroup::Callback clear = [delay](kiv::UpdateGroupMember*) { delay->RequestClearLines(); };
    // The same callback fills all three slots, so each kind of notification from the group
    // requests a clear. It captures the module pointer, which must stay valid while the group
    // exists.
    group->SetCallbacks(clear, clear, clear);
    group.Keep();
}

void RegisterOutputEffectPanels() {
    RegisterModuleGUI<OutputEffectReverbGUI>("OutputEffectReverb");
    RegisterModuleGUI<OutputEffectChorusGUI>("OutputEffectChorus");
    RegisterModuleGUI<OutputEffectDelayGUI>("OutputEffectDelay");
    RegisterModuleGUI<OutputEffectDistortionGUI>("OutputEffectDistortion");
}

}  // namespace QuorvelanderGUI
