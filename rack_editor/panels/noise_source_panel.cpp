/*
 * Builds the noise page and shows each filter frequency twice, once as set and once shifted down
 * for the CV path. The nested formatter adds an octave offset and a prefix around the shared hertz
 * formatter, and takes the offset off again when text is turned back into a value. The page holds
 * two such formatters, and both filter knobs use the same pair.
 */
#include "rack_editor/panels/noise_source_panel.h"

#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

std::string NoiseSourceGUI::CustomFreqFormatter::Format(double value, double position) const {
    // One unit of value is an octave, so the CV offset of -4.321928 divides by 20: a knob at 2000
    // Hz reads "CV: " and the text for 100 Hz.
    return prefix_ + GetSharedVoltFormatters().hertz->Format(value + offset_, position);
}

float NoiseSourceGUI::CustomFreqFormatter::GetMaxCharWidthHint() const {
    // Each prefix character counts as one unit of width: 7 for "Audio: " and 4 for "CV: ".
    return GetSharedVoltFormatters().hertz->GetMaxCharWidthHint() + static_cast<float>(prefix_.size());
}

bool NoiseSourceGUI::CustomFreqFormatter::SupportsStringToValue() const {
    return GetSharedVoltFormatters().hertz->SupportsStringToValue();
}

double NoiseSourceGUI::CustomFreqFormatter::StringToValue(const std::string& text) const {
    // Undoes the shift made in Format: 100 Hz entered through the CV formatter sets the knob to
    // 2000 Hz.
    return GetSharedVoltFormatters().hertz->StringToValue(text) - offset_;
}

NoiseSourceGUI::NoiseSourceGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    LoadGUIDefinition("noise");
    SetOnlineHelpPage("noise");
    SetupBubble("inDensity", shared.percent10V, nullptr, nullptr);
    SetupBubble("inLowpassFreq", &audioFrequency_, &cvFrequency_, nullptr);
    SetupBubble("inLowpassQ", shared.resonance, nullptr, nullptr);
    SetupBubble("inHighpassFreq", &audioFrequency_, &cvFrequency_, nullptr);
    SetupBubble("inHighpassQ", shared.resonance, nullptr, nullptr);
    SetupBubble("inOutputLevel", shared.decibelsExp, nullptr, nullptr);
    SetDivision("inOutputLevel", kLevelDivision, kLevelFineDivision);
}

void RegisterNoiseSourcePanel() {
    // Both type names open the same class, so a change to the page affects both.
    RegisterModuleGUI<NoiseSourceGUI>("NoiseSourceV2");
    RegisterModuleGUI<NoiseSourceGUI>("NoiseSource");
}

}  // namespace QuorvelanderGUI
