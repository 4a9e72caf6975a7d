/*
 * Builds the pages of six time and pitch modules and supplies the text formatters that two of them
 * need. Each constructor loads its definition first and then adjusts the controls by name. The
 * custom formatters delegate to the shared hertz and balance formatters, changing the text or the
 * sign on the way. Most of the work is in the pitch shifter, where a drop-down and a knob work on
 * the same shift amount.
 */
#include "rack_editor/panels/time_pitch_panels.h"

#include "core/module.h"
#include "modules/delays/pitch_shifter.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/drop_down_menu.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

namespace {

// Both helpers look up the shared formatter on each call, so nothing is fetched during static
// initialisation.
const VoltFormatter& Hertz() { return *GetSharedVoltFormatters().hertz; }
const VoltFormatter& Balance() { return *GetSharedVoltFormatters().balanceMiddle100; }

constexpr juce::uint32 kDropDownText = 0xFFD7D7D7;
constexpr float kDropDownFontHeight = 10.0f;
constexpr int kShiftKnobDragLength = 600;

}  // namespace

// The knob's position decides, not the value: at 1.0 the text is "Off" whatever the cutoff. A
// caller that omits the position gets the default 0.0 and so a plain hertz text.
std::string HertzOffMax::Format(double value, double position) const {
    return position >= 1.0 ? "Off" : Hertz().Format(value, position);
}
// Width and parsing stay those of the hertz formatter; HertzOffMin inherits them and replaces
// Format alone.
float HertzOffMax::GetMaxCharWidthHint() const { return Hertz().GetMaxCharWidthHint(); }
bool HertzOffMax::SupportsStringToValue() const { return Hertz().SupportsStringToValue(); }
double HertzOffMax::StringToValue(const std::string& text) const { return Hertz().StringToValue(text); }

// Written as a negated test so that a NaN position also gives "Off". Omitting the position does so
// too, as it defaults to 0.0.
std::string HertzOffMin::Format(double value, double position) const {
    return !(position > 0.0) ? "Off" : Hertz().Format(value, position);
}

// Mirrors both arguments: a value of 2 at position 0.7 is formatted as -2 at position 0.3.
// StringToValue negates its result to undo this, so the two signs must change together.
std::string SlewUpDownFormatter::Format(double value, double position) const {
    return Balance().Format(-value, 1.0 - position);
}
float SlewUpDownFormatter::GetMaxCharWidthHint() const { return Balance().GetMaxCharWidthHint(); }
bool SlewUpDownFormatter::SupportsStringToValue() const { return Balance().SupportsStringToValue(); }
double SlewUpDownFormatter::StringToValue(const std::string& text) const { return -Balance().StringToValue(text); }

DualAudioDelayGUI::DualAudioDelayGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("dual-audio-delay");
    SetOnlineHelpPage("delay");
    // The steps are 1/8 and 1/512, both exact in binary; 64 fine steps make one coarse step.
    SetValueIncrement("inDelayTime", 0.125, 0.001953125);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inDelayTime", shared.secondsAndMillis, nullptr, nullptr);
    SetupBubble("inFeedbackAmount", shared.percent10V, shared.decibelsLin10V, nullptr);
    // These formatters live in the PanelOwned base, which is listed before ModuleGUI. It is
    // therefore built first and destroyed last, and the pointers stay valid while ModuleGUI is
    // torn down.
    SetupBubble("inLowPassCutoff", &Owned().lowPass, nullptr, nullptr);
    SetupBubble("inHighPassCutoff", &Owned().highPass, nullptr, nullptr);
    AddSyncableInput("inDelayTime", "Time", true);
}

std::vector<double> PitchShifterGUI::ShiftDetents() {
    std::vector<double> values;
    // The held shifts are every semitone within an octave of zero, plus 19, 24 and 31 semitones
    // each way: 31 of the 73 steps.
    auto held = [](int s) {
        return s == -31 || s == -24 || s == -19 || (s >= -12 && s <= 12) || s == 19 || s == 24 || s == 31;
    };
    // A held semitone is repeated four times to take up more of the list. Shift 12 adds 1.0 four
    // times, while 13 adds 1.0833 once. The list rises from -3.0 to 3.0 and has 31 * 4 + 42 = 166
    // entries.
    for (int s = -36; s <= 36; ++s)
        for (int k = 0; k < (held(s) ? 4 : 1); ++k) values.push_back(double(s) / 12.0);
    return values;
}

PitchShifterGUI::PitchShifterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("pitch-shifter-2ch");
    SetOnlineHelpPage("pitch-shifter");
    shifter_ = dynamic_cast<QuorvelanderModules::PitchShifter2Ch*>(module);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    std::vector<DropDownMenu::Item> items;
    // Gives 25 items, one octave each way, while the knob's detents reach three. For i = 7 the
    // value is 7/12, about 0.583.
    for (int i = -12; i <= 12; ++i) items.push_back({shared.detuneOctSemi->Format(double(i) / 12.0), float(i) / 12.0f});
    // Controls can be looked up once the definition is loaded. The cast gives null if the control
    // is absent or of another kind, and the later steps then skip it.
    dropdown_ = dynamic_cast<DropDownMenu*>(GetControl("text-display-dropdown:inShiftAmount"));
    if (dropdown_ != nullptr) {
        dropdown_->SetItems(items, 12);
        // Edits a copy of the current style, so the fields not set here keep their values.
        TextStyle style = dropdown_->GetStyle();
        style.textColour = kDropDownText;
        style.fontHeight = kDropDownFontHeight;
        dropdown_->SetStyle(style);
    }
    SetupBubble("inInputFrequency", shared.noteTuner, shared.hertz, nullptr);
    SetFormatter("text-display-dropdown:inShiftAmount", shared.detuneOctSemi);
    SetupBubble("inShiftAmountFine", shared.cents5VPerSemitone, nullptr, nullptr);
    SetValueIncrement("inInputFrequency", 1.0 / 12.0, 1.0 / 1200.0);
    if (auto* knob = dynamic_cast<Knob*>(GetControl("inShiftAmount"))) {
        if (dropdown_ != nullptr) {
            // The group belongs to its member: it goes with the drop-down.
            kiv::SelfDeletingGroupMaker group(true);
            group->AddMember(dropdown_);
            // The callback holds a bare pointer to the knob, so the knob must still exist whenever
            // the group calls it.
            group->SetCallbacks([knob](kiv::UpdateGroupMember*) { knob->repaint(); }, nullptr, nullptr);
            group.Keep();
        }
        knob->SetKnobCustomValues(ShiftDetents());
        knob->SetKnobDragLength(kShiftKnobDragLength);
    }
}

SlewLimiterGUI::SlewLimiterGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("slew-limiter");
    SetOnlineHelpPage("slew-limiter");
    // The reset jack is left with no quick-connect rules here, whereas the glide panel adds gate
    // rules after clearing.
    ClearQuickConnectRules("jack:inReset");
    SetupBubble("inRate", GetSharedVoltFormatters().secondsAndMillis, nullptr, nullptr);
    SetupBubble("inUpDown", &Owned(), nullptr, nullptr);
}

PortamentoGUI::PortamentoGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("portamento");
    SetOnlineHelpPage("glide");
    // Clear before adding: in the other order the gate rules would be removed as well.
    ClearQuickConnectRules("jack:inReset");
    AddGateQuickConnectRules("jack:inReset");
    SetupBubble("inRate", GetSharedVoltFormatters().secondsAndMillis, nullptr, nullptr);
}

SampleAndHoldGUI::SampleAndHoldGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("sample-and-hold");
    SetOnlineHelpPage("sample-and-hold");
}

QuantizerGUI::QuantizerGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("quantizer");
    SetOnlineHelpPage("quantizer");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inFineTune", shared.cents5VPerSemitone, shared.standardTuning5VPerSemitone, nullptr);
}

void RegisterTimePitchPanels() {
    // Both delay types get the same page; the constructor does not look at the type version.
    RegisterModuleGUI<DualAudioDelayGUI>("Delay2ChV2");
    RegisterModuleGUI<DualAudioDelayGUI>("Delay2Ch");
    RegisterModuleGUI<PitchShifterGUI>("PitchShifter2Ch");
    RegisterModuleGUI<SlewLimiterGUI>("SlewLimiter");
    RegisterModuleGUI<PortamentoGUI>("Portamento");
    RegisterModuleGUI<SampleAndHoldGUI>("SampleAndHold");
    RegisterModuleGUI<QuantizerGUI>("Quantizer");
}

}  // namespace QuorvelanderGUI
