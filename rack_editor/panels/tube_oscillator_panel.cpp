/*
 * Builds the tube oscillator page and registers it. After the definition is loaded, jacks get
 * quick-connect rules and knobs get bubbles. Three member displays are bound to the same three
 * tuning inputs, so the coarse and fine bubbles can show the combined pitch.
 */
#include "rack_editor/panels/tube_oscillator_panel.h"

#include <initializer_list>

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"

namespace QuorvelanderGUI {

namespace {

// Coarse tuning counts octaves, hence 1/12 for a semitone.
constexpr double kSemitone = 1.0 / 12.0;
constexpr double kCent = kSemitone / 100.0;

}  // namespace

TubeOscillatorGUI::TubeOscillatorGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module) {
    SetOnlineHelpPage("tube-oscillator");
    LoadGUIDefinition("tube-oscillator");
    AddGateQuickConnectRules("jack:inExciterTrigOrEnv");
    AddGateQuickConnectRules("jack:inGateToDecay");
    AddVelocityQuickConnectRules("jack:inExciterVelocity:m1");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    for (const char* knob : {"inTone", "inDecay", "inGateToDecayAmount"})
        SetupBubble(knob, shared.knobPercentFormatter, nullptr, nullptr);
    SetupBubble("inOutputTrim", shared.decibelsExp, nullptr, nullptr);
    SetupBubble("inExciterFrequency", shared.hertz, nullptr, nullptr);
    SetupBubble("inExciterColor", shared.percent5V, nullptr, nullptr);
    // Both exciter gains put decibels first and percent second; keep the argument order the same
    // for the two.
    SetupBubble("inExciterGain", shared.decibelsLin10V, shared.percent10V, nullptr);
    SetupBubble("inExciterExternalSignalGain", shared.decibelsLin10V, shared.percent10V, nullptr);
    SetupBubble("inExciterPitchToFrequency", shared.percent10V, nullptr, nullptr);
    SetupBubble("inExciterPitchToGain", shared.percent5V, nullptr, nullptr);
    // The three tuning knobs show the pitch they give together.
    if (module != nullptr) {
        // With a null module the displays stay unbound, but the bubbles are still set up below.
        const Quorvelander::ModuleWordView coarse = module->ReadCVInputValue("inFrequency");
        const Quorvelander::ModuleWordView fine = module->ReadCVInputValue("inFrequencyFine");
        const Quorvelander::ModuleWordView offset = module->ReadCVInputValue("inFrequencyHertz");
        // The list type is spelled out because the displays are of three different classes; a bare
        // braced list of their addresses would have no common type to deduce.
        for (SpecialFormatters::UnifiedTuning* display :
             std::initializer_list<SpecialFormatters::UnifiedTuning*>{&hertz_, &note_, &ratio_})
            display->SetValueWords(coarse, fine, offset);
    }
    SetValueIncrement("inFrequency", kSemitone, kCent);
    SetupBubble("inFrequency", &hertz_, &note_, &ratio_);
    // The fine knob shows its own detune first, then the combined pitch. At 5 V per semitone, 2.5
    // V reads as 50 cents.
    SetupBubble("inFrequencyFine", shared.cents5VPerSemitone, &hertz_, &ratio_);
    SetupBubble("inFrequencyHertz", shared.linearHertzFine, nullptr, nullptr);
}

void RegisterTubeOscillatorPanel() { RegisterModuleGUI<TubeOscillatorGUI>("TubeOscillator"); }

}  // namespace QuorvelanderGUI
