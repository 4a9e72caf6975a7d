/*
 * Builds the stereo input page by loading its definition and then giving the gain knob a decibel
 * bubble, and registers the class under its module type name.
 */
#include "rack_editor/panels/stereo_audio_in_panel.h"

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

StereoAudioInGUI::StereoAudioInGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("stereo-input");
    SetOnlineHelpPage("input");
    SetupBubble("inGain", GetSharedVoltFormatters().decibelsLin5V, nullptr, nullptr);
}

void RegisterStereoAudioInPanel() { RegisterModuleGUI<StereoAudioInGUI>("StereoAudioIn"); }

}  // namespace QuorvelanderGUI
