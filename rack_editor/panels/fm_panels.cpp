/*
 * Builds the panels of the single FM operator and the three-operator voice and registers both.
 * Each constructor loads its page definition before it looks controls up by name, and copies the
 * ratio table from the module's DSP into ratioFormatter_, which the ratio displays use to turn an
 * index into text. The voice repeats one set of bubbles per operator, then
 * SetupDecayReleaseDefault ties that operator's decay and release knobs together through a shared
 * callback.
 */
#include "rack_editor/panels/fm_panels.h"

#include <cstdio>
#include <sstream>

#include "core/module.h"
#include "modules/generators/fm_core_operator.h"
#include "modules/generators/three_op_fm.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/knob_value_model.h"
#include "rack_editor/widgets/sketch_controls.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

namespace {

constexpr juce::uint32 kRatioTextColour = 0xffe6e5e1;
// The panel's display window is light, made for dark print: the light ratio stands on a dark
// window of its own, as the drop-downs' text does.
constexpr juce::uint32 kRatioWindowColour = 0xff202020;
// Decay and release knobs of the voice both span 15.6 ms .. 32 s.
constexpr double kStageMin = -6.0;
// Both limits are log2 seconds: 2^5 = 32 s here, 2^-6 = 0.015625 s above.
constexpr double kStageMax = 5.0;
constexpr int kOperators = 3;
// The fine-pitch taper: fine around 0.
constexpr int kPitchEnvTaper = 6;

// The ratio display in its light colour, on a dark window.
void ColourRatioText(SketchControl* control) {
    // The cast also yields null for a null control, so a missing display is skipped like one of
    // another type.
    auto* text = dynamic_cast<SketchTextDisplay*>(control);
    if (text == nullptr) return;
    TextStyle style = text->GetStyle();
    style.textColour = kRatioTextColour;
    style.backgroundColour = kRatioWindowColour;
    text->SetStyle(style);
}

}  // namespace

std::string FMRatioFormatter::Format(double value, double) const {
    if (table_.empty()) return std::string();
    double index = value + 0.5;
    // The negated test also catches NaN, which fails every comparison, so NaN and negative indexes
    // both end at entry 0.
    if (!(index >= 0.0)) index = 0.0;
    size_t i = size_t(index);
    if (i >= table_.size()) i = table_.size() - 1;
    // 0.5 is exact in binary, so comparing with == is reliable here.
    if (table_[i] == 0.5f) return "\xc2\xbd";   // U+00BD
    std::ostringstream text;
    text << table_[i];
    return text.str();
}

FMCoreOperator::FMCoreOperator(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("fm-core-operator");
    SetOnlineHelpPage("fm-core-operator");
    // For a null module or another type the table stays empty and the formatter returns empty
    // text.
    if (auto* fm = dynamic_cast<QuorvelanderModules::FMCoreOperator*>(module)) ratioFormatter_.SetTable(fm->dsp().RatioTable());
    tuning_.Setup(*this, module);
    AddQuickConnectRule("jack:inAmplitude", "", "outEnvelope");
    SetFormatter("text:inRatio", &ratioFormatter_);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inRatioFine", shared.percent5VHighRes, nullptr, nullptr);
    SetupBubble("inLowPassFM2", shared.hertz, nullptr, nullptr);
    SetupBubble("inFeedbackAmount", shared.percent10V, nullptr, nullptr);
    ColourRatioText(GetControl("text:inRatio"));
    for (int i = 0; i < 4; ++i) SetupIndexedBubble("inFMAmount", i, shared.percent10V, nullptr, nullptr);
}

ThreeOpFMGUI::ThreeOpFMGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("3-operator-digital-fm");
    SetOnlineHelpPage("99-3-operator-digital-fm");
    for (const char* jack : {"jack:inExternalEnv1", "jack:inExternalEnv2", "jack:inExternalEnv3"})
        AddQuickConnectRule(jack, "", "outEnvelope");
    // One operator is the fallback; the full count is used once the cast proves that the module is
    // the three-operator voice.
    int operators = 1;
    if (auto* fm = dynamic_cast<QuorvelanderModules::ThreeOpFM*>(module)) {
        ratioFormatter_.SetTable(fm->dsp().RatioTable());
        operators = kOperators;
    }
    tuning_.Setup(*this, module);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inPitchToDecay", shared.percent5V, nullptr, nullptr);
    for (int i = 0; i < operators; ++i) {
        // The indexed calls count from 0 while the spelled-out names count from 1, hence i + 1. A
        // missing knob is reported and the rest of the setup goes on.
        if (dynamic_cast<KnobBase*>(GetIndexedControl("inRatioFine", i)) != nullptr)
            SetupLikeAttenuverter("inRatioFine" + std::to_string(i + 1));
        else
            std::fprintf(stderr, "ThreeOpFMGUI: can't find inRatioFine%d knob", i + 1);
        SetIndexedFormatter("text:inRatio", i, &ratioFormatter_);
        SetupIndexedBubble("inRatioFine", i, shared.percent5VHighRes, nullptr, nullptr);
        SetupIndexedBubble("inFeedbackAmount", i, shared.percent10V, nullptr, nullptr);
        SetupIndexedBubble("inVolume", i, shared.percent10V, shared.decibelsLin10V, nullptr);
        for (const char* time : {"inAttack", "inDecay", "inRelease", "inPitchEnvDecay"})
            SetupIndexedBubble(time, i, shared.seconds, nullptr, nullptr);
        SetupIndexedBubble("inSustain", i, shared.percent10V, nullptr, nullptr);
        SetupIndexedBubble("inVelocityToADSR", i, shared.percent10V, nullptr, nullptr);
        SetupIndexedBubble("inPitchEnvAmount", i, shared.percent5V, nullptr, nullptr);
        SetupDecayReleaseDefault(i);
        ColourRatioText(GetIndexedControl("text:inRatio", i));
    }
    for (const char* amount : {"inPitchEnvAmount1", "inPitchEnvAmount2", "inPitchEnvAmount3"}) SetTaper(amount, kPitchEnvTaper);
}

// The last argument of SetRange is the knob's default. With decay at 1 (2 s) and release at -2
// (0.25 s), decay gets the default -2 and release gets 1; the limits stay the same.
void ThreeOpFMGUI::SetupDecayReleaseDefault(int i) {
    Quorvelander::Module* module = GetModule();
    if (module == nullptr) return;
    const std::string decay = "inDecay" + std::to_string(i + 1);
    const std::string release = "inRelease" + std::to_string(i + 1);
    // The names are captured by value because the callback outlives this call. It ignores which
    // knob moved and refreshes both.
    auto cross = [this, module, decay, release](kiv::UpdateGroupMember*) {
        // Both values are read before either range is set, so the first SetRange cannot influence
        // the second default.
        const double d = module->GetInputValue(decay);
        const double r = module->GetInputValue(release);
        SetRange(decay, kStageMin, kStageMax, r);
        SetRange(release, kStageMin, kStageMax, d);
    };
    auto* decayKnob = dynamic_cast<kiv::UpdateGroupMember*>(GetControl(decay));
    auto* releaseKnob = dynamic_cast<kiv::UpdateGroupMember*>(GetControl(release));
    if (decayKnob != nullptr || releaseKnob != nullptr) {
        // The group belongs to the knobs: it deletes itself when the last of them goes.
        kiv::SelfDeletingGroupMaker group(true);
        for (kiv::UpdateGroupMember* member : {decayKnob, releaseKnob})
            if (member != nullptr) group->AddMember(member);
        group->SetCallbacks(cross, nullptr, nullptr);
        group.Keep();
    }
    // Run once by hand, so the defaults match the module's present values before a knob is moved.
    cross(nullptr);
}

void RegisterFMPanels() {
    RegisterModuleGUI<FMCoreOperator>("DigitalFMOne");
    RegisterModuleGUI<ThreeOpFMGUI>("ThreeOpFM");
}

}  // namespace QuorvelanderGUI
