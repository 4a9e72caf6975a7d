/*
 * Builds the panels of two oscillators and the pulse modules and registers them. The oscillator
 * pages need just tuning and percent bubbles; the pulse page also keeps its length knob in step
 * with the x10 switch. Lengths are log2 seconds, and x10On_ remembers the switch state the length
 * was last scaled for, so OnX10Changed acts on real flips alone. Tempo sync goes through the same
 * method when it has to turn the switch on.
 */
#include "rack_editor/panels/generator_panels.h"

#include <cmath>

#include "core/module.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/rack/sync_helper.h"
#include "rack_editor/widgets/knob_value_model.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

namespace {
// Steps of the filter gain knob over its range: 1 dB, and 0.1 dB when fine.
constexpr double kGainSteps = 60.0;
constexpr double kGainFineSteps = 600.0;
constexpr float kSwitchHigh = 2.0f;
// Despite the switch's name the length changes by 100, which matches the shift of the range's
// lower end from 0.1 ms to 10 ms.
constexpr double kX10Factor = 100.0;
// The value the x10 switch holds when on.
constexpr float kX10On = 10.0f;
constexpr const char* kLengthInput = "inPulseLength";
}  // namespace

CompactVCOGUI::CompactVCOGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("compact-vco");
    SetOnlineHelpPage("compact-vco");
    tuning_.Setup(*this, module);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inWaveshape", shared.percent10V, nullptr, nullptr);
    SetupBubble("inSubFM", shared.percent10V, nullptr, nullptr);
}

StackVCOGUI::StackVCOGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("stack-vco");
    SetOnlineHelpPage("stack-vco");
    tuning_.Setup(*this, module);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inDetune", shared.percent10V, nullptr, nullptr);
    SetupBubble("inStackAmount", shared.percent10V, nullptr, nullptr);
}

PulseGUI::PulseGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition(module != nullptr && module->GetTypeName() == "Pulse" ? "pulse" : "pulse-v2");
    SetOnlineHelpPage("pulse");
    // Without this input x10_ stays empty, and the range update and the switch handler return at
    // once.
    if (module != nullptr && module->HasCVInput("inX10")) {
        x10_ = module->ReadCVInputValue("inX10");
        // Taken from the stored switch, so a module loaded with x10 on does not have its length
        // scaled again.
        x10On_ = x10_.Load() >= kSwitchHigh;
    }
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inPulseLength", shared.secondsAndMillis, nullptr, nullptr);
    SetupBubble("inCutoff", shared.hertz, nullptr, nullptr);
    SetupBubble("inAmplitude", shared.volts, nullptr, nullptr);
    SetupBubble("inFilterGain", shared.decibelsExp, nullptr, nullptr);
    SetDivision("inFilterGain", kGainSteps, kGainFineSteps);
    UpdatePulseLengthRange();
    if (auto* x10 = dynamic_cast<kiv::UpdateGroupMember*>(GetControl("inX10"))) {
        // The group belongs to the switch: it deletes itself when the switch goes.
        kiv::SelfDeletingGroupMaker group(true);
        group->AddMember(x10);
        group->SetCallbacks([this](kiv::UpdateGroupMember*) { OnX10Changed(); }, nullptr, nullptr);
        group.Keep();
    }
    // A longer pulse is a slower rate: the length falls as the tempo rises, so it syncs inverted.
    AddSyncableInput(kLengthInput, "Length", true);
}

void PulseGUI::UpdatePulseLengthRange() {
    if (!x10_) return;
    SetRange("inPulseLength", x10_.Load() < kSwitchHigh ? kShortest : kShortestX10, kLongest);
}

void PulseGUI::OnX10Changed() {
    if (!x10_) return;
    const bool on = x10_.Load() >= kSwitchHigh;
    // A repeated notification for the same state must stop here, or the length would be multiplied
    // twice.
    if (on == x10On_) return;
    x10On_ = on;
    // A set x10_ implies that the constructor was given a module, so no null test is made.
    Quorvelander::Module* module = GetModule();
    const double length = module->GetInputValue("inPulseLength");
    const double factor = on ? kX10Factor : 1.0 / kX10Factor;
    // Scaling happens in seconds: -3.321928 is 0.1 s, times 100 is 10 s, stored as 3.321928.
    // Switching off divides it back.
    module->SetInputValue("inPulseLength", float(std::log2(std::exp2(length) * factor)));
    // The range follows the new value: an old length of 0.5 ms would lie below the 10 ms minimum,
    // but its scaled 50 ms fits.
    UpdatePulseLengthRange();
    RepaintControl("inPulseLength");
}

bool PulseGUI::HandleSyncToTempo(int ratioIndex, const SyncableInput& input, bool inverted) {
    if (input.inputName != kLengthInput) return false;
    SyncHelper::SyncToMasterClockTempo(this, kLengthInput, inverted);
    if (x10_ && !x10On_) {
        GetModule()->SetInputValue("inX10", kX10On);
        // Called directly so that x10On_ and the range are up to date before the knob is set; a
        // later callback for this flip then finds nothing to do.
        OnX10Changed();
        RepaintControl("inX10");
    }
    // This has to follow the switch handling, which rescales the old length; in the other order
    // the synced value would be multiplied by 100.
    if (auto* knob = dynamic_cast<KnobBase*>(GetControl(kLengthInput)))
        knob->SetValue(SyncHelper::GetSyncRatioValue(ratioIndex, inverted), true);
    RepaintControl(kLengthInput);
    return true;
}

void RegisterGeneratorPanels() {
    RegisterModuleGUI<CompactVCOGUI>("CompactVCO");
    RegisterModuleGUI<StackVCOGUI>("StackVCO");
    RegisterModuleGUI<PulseGUI>("PulseV2");
    RegisterModuleGUI<PulseGUI>("Pulse");
}

}  // namespace QuorvelanderGUI
