/*
 * Builds the pages of five mixer types from three kinds of class: two templates and two plain
 * classes. Each constructor loads its definition first, then attaches the shared formatters to the
 * volume knobs by name. The two helpers at the top hold the bubble setup that several pages share,
 * so a change there reaches all their callers. The registration function at the end ties each
 * class to its module type name.
 */
#include "rack_editor/panels/mixer_panels.h"

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

namespace {

// Percent over decibels on each volume knob; the bipolar knobs say when they invert.
void SetupVolumeBubbles(ModuleGUI& page, int channels, bool polarity) {
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    // Polarity changes just the second text of the bubble; the percent text is the same for both
    // kinds of knob.
    const VoltFormatter* level = polarity ? shared.decibelsLin5VWithPolarityInversion : shared.decibelsLin5V;
    for (int i = 0; i < channels; ++i) page.SetupIndexedBubble("inVolume", i, shared.percent5V, level, nullptr);
}

void SetupOutputLevelBubble(ModuleGUI& page) {
    page.SetupBubble("inOutputLevel", GetSharedVoltFormatters().decibelsExp, nullptr, nullptr);
}

}  // namespace

template <bool Bipolar, bool ChannelOutputs>
Mixer5GUI<Bipolar, ChannelOutputs>::Mixer5GUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module) {
    // One name serves as both definition and help page, so the two must stay alike for both
    // variants.
    const char* name = Bipolar ? "polarizing-mix-5" : "mix-5";
    LoadGUIDefinition(name);
    SetOnlineHelpPage(name);
    SetupVolumeBubbles(*this, 5, Bipolar);
    SetupOutputLevelBubble(*this);
}

template <bool Bipolar, bool ChannelOutputs>
Mixer5_2ChGUI<Bipolar, ChannelOutputs>::Mixer5_2ChGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module) {
    LoadGUIDefinition("stereo-mix-5");
    SetOnlineHelpPage("stereo-mix-5");
    // Polarity is the literal true, not Bipolar: the registered variant has Bipolar false and
    // still shows the inversion text.
    SetupVolumeBubbles(*this, 5, true);
    SetupOutputLevelBubble(*this);
}

MiniMixerGUI::MiniMixerGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("mix-8");
    SetOnlineHelpPage("mix-8");
    // Eight channels with the plain decibel text; this page sets up no output-level bubble.
    SetupVolumeBubbles(*this, 8, false);
}

DualMixerGUI::DualMixerGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("dual-mix-3");
    SetOnlineHelpPage("dual-mix");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    // These names carry two numbers, the second being 1 or 2, so they are listed in full instead
    // of going through the helper's single index.
    for (const char* knob : {"inVolume1_1", "inVolume2_1", "inVolume3_1", "inVolume1_2", "inVolume2_2", "inVolume3_2"})
        SetupBubble(knob, shared.percent5V, shared.decibelsLin5V, nullptr);
}

// The constructors are defined in this file, so each variant used elsewhere needs its
// instantiation here.
template class Mixer5GUI<false, false>;
template class Mixer5GUI<true, true>;
template class Mixer5_2ChGUI<false, false>;

void RegisterMixerPanels() {
    RegisterModuleGUI<Mixer5GUI<false, false>>("Mixer5");
    RegisterModuleGUI<Mixer5GUI<true, true>>("PolarizingMixer5");
    RegisterModuleGUI<Mixer5_2ChGUI<false, false>>("StereoMix5");
    RegisterModuleGUI<MiniMixerGUI>("MiniMixer");
    RegisterModuleGUI<DualMixerGUI>("DualMixer");
}

}  // namespace QuorvelanderGUI
