/*
 * Sets up two sequencer pages, of which the gate + CV page has the live behaviour. Its constructor
 * loads the definition, gives the step knobs a formatter that points back at the page, and then
 * fills the three range views that the formatter and UpdateRangeDisplay read. Two update groups
 * drive the rest: the step group renews the knobs' reset values, and the range group renews the
 * label and the increments. The initial refresh comes last because it needs both the views and the
 * knob pointers.
 */
#include "rack_editor/panels/sequencer_panels.h"

#include <cmath>
#include <cstdio>

#include "core/module.h"
#include "gui/kiv_font_factory.h"
#include "gui/kiv_juce_text.h"
#include "product_common/formatters/kiv_value_text.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

namespace {

// The length knob stops at 0, 10/7, 20/7 .. 10: one to eight steps.
constexpr double kLengthStep = 10.0 / 7.0;
// The range spans 210, so the seven intervals between the eight stops take 30 each.
constexpr float kLengthAngleStart = -105.0f;
constexpr float kLengthAngleEnd = 105.0f;
constexpr int kRangeKnobDragLength = 300;
constexpr float kRangeLabelHeight = 12.0f;
constexpr juce::uint32 kRangeLabelColour = 0xFFD2DAE0;
// The step formatter and the range display compare with the same threshold, so bubbles and label
// switch between volts and notes together.
constexpr float kQuantizeOn = 2.0f;

void SetupLengthKnob(ModuleGUI& page) {
    page.SetQuantizationStep("inSequenceLength", kLengthStep);
    if (auto* knob = dynamic_cast<Knob*>(page.GetControl("inSequenceLength")))
        knob->SetAngleRange(kLengthAngleStart, kLengthAngleEnd);
}

std::string NoteText(float volts) { return FormatNoteName(GateCVSequencer8GUI::Semitone(volts), false, false); }

}  // namespace

GateSequencer8GUI::GateSequencer8GUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("gate-sequencer");
    SetOnlineHelpPage("gate-sequencer");
    SetupLengthKnob(*this);
}

std::string CVStepFormatter::Format(double value, double) const {
    // The views are still empty while the constructor sets up the bubbles, and they stay empty
    // without a module.
    if (panel == nullptr || !panel->rangeStart || !panel->rangeWidth || !panel->quantize) return "N/A";
    // A knob value of 0 to 10 covers the range from start to start + width: value 5 with start 1 V
    // and width 2 V gives 2 V.
    const float x = float(value) * 0.1f * panel->rangeWidth.Load() + panel->rangeStart.Load();
    if (panel->quantize.Load() < kQuantizeOn) return GetSharedVoltFormatters().volts->Format(x);
    return NoteText(x);
}

// 0.3 V is 3.6 semitones, becomes 4 and returns 0.3333 V. Halves go up below zero too: -0.125 V is
// -1.5 semitones and becomes -1.
float GateCVSequencer8GUI::Semitone(float x) { return std::floor(x * 12.0f + 0.5f) * 0.083333336f; }

GateCVSequencer8GUI::GateCVSequencer8GUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module) {
    LoadGUIDefinition("gate-cv-sequencer");
    SetOnlineHelpPage("gate-cv-sequencer");
    Owned().panel = this;
    SetupLengthKnob(*this);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inCVRangeStart", shared.volts, nullptr, nullptr);
    SetupBubble("inCVRangeWidth", shared.volts, nullptr, nullptr);

    // Step knobs: one broadcasting group, so that every step repaints when one moves; the end of
    // a change re-copies the reset values.
    kiv::SelfDeletingGroupMaker steps(true);
    bool allSteps = true;
    for (int i = 0; i < 8; ++i) {
        SetupIndexedBubble("inStepCV", i, &Owned(), nullptr, nullptr);
        auto* knob = dynamic_cast<Knob*>(GetIndexedControl("inStepCV", i));
        if (knob == nullptr) {
            std::fprintf(stderr, "GateCVSequencer8GUI: Failed to find one of the CV steps\n");
            // The knobs found so far stay grouped, but the reset copying is left out because it
            // needs all eight.
            allSteps = false;
            break;
        }
        stepKnobs_[i] = knob;
        steps->AddMember(knob);
    }
    if (allSteps) {
        CopyPreviousStepDefaults();
        steps->SetCallbacks(nullptr, nullptr, [this](kiv::UpdateGroupMember*) { CopyPreviousStepDefaults(); });
    }
    steps.Keep();

    Quorvelander::Module* m = GetModule();
    if (m != nullptr) {
        rangeStart = m->ReadCVInputValue("inCVRangeStart");
        rangeWidth = m->ReadCVInputValue("inCVRangeWidth");
        quantize = m->ReadCVInputValue("inQuantize");
    }

    startKnob_ = dynamic_cast<Knob*>(GetControl("inCVRangeStart"));
    widthKnob_ = dynamic_cast<Knob*>(GetControl("inCVRangeWidth"));
    if (startKnob_ != nullptr && widthKnob_ != nullptr) {
        kiv::SelfDeletingGroupMaker range(true);
        range->AddMember(startKnob_);
        range->AddMember(widthKnob_);
        auto* quantizeControl = dynamic_cast<kiv::UpdateGroupMember*>(GetControl("inQuantize"));
        range->AddMember(quantizeControl);
        range->SetCallbacks(
            [this, quantizeControl](kiv::UpdateGroupMember* sender) {
                // The null test matters when the quantize control is missing: a null sender would
                // otherwise compare equal to it.
                UpdateRangeDisplay(sender != nullptr && sender == quantizeControl);
            },
            nullptr, nullptr);
        range.Keep();
        startKnob_->SetKnobDragLength(kRangeKnobDragLength);
        widthKnob_->SetKnobDragLength(kRangeKnobDragLength);
    } else {
        std::fprintf(stderr, "GateCVSequencer8GUI: Failed to find range knobs\n");
    }
    // Passing true gives the start and width knobs their increments as well, before any control
    // has moved.
    UpdateRangeDisplay(true);
}

// PanelOwned is the first base, so the formatter is destroyed after the ModuleGUI part. With the
// panel pointer cleared, Format answers "N/A" instead of reading views that are already gone.
GateCVSequencer8GUI::~GateCVSequencer8GUI() {
    // The base's controls outlive this part of the page: their bubbles may still format.
    Owned().panel = nullptr;
}

void GateCVSequencer8GUI::HandlePlaceholder(SketchControlPlaceholder*, int x, int y, int w, int h) {
    // Only the first placeholder gets a label; later ones are ignored.
    if (rangeLabel_ != nullptr) return;
    auto* label = new juce::Label();
    if (const juce::Font* font = kiv::FontFactory::GetFont("Roboto-Droid-Medium.ttf", kRangeLabelHeight, 0))
        label->setFont(*font);
    label->setColour(juce::Label::textColourId, juce::Colour(kRangeLabelColour));
    label->setBorderSize(juce::BorderSize<int>(0));
    label->setJustificationType(juce::Justification::centred);
    label->setBounds(x, y, w, h);
    rangeLabel_ = label;
    AddControl(label, true, true);
}

// With steps at 1, 2 .. 8 the reset values become 8, 1 .. 7. If one knob is missing nothing is
// changed.
void GateCVSequencer8GUI::CopyPreviousStepDefaults() {
    for (Knob* k : stepKnobs_)
        if (k == nullptr) return;
    for (int i = 1; i < 8; ++i) stepKnobs_[i]->SetDefaultValue(stepKnobs_[i - 1]->GetValue());
    stepKnobs_[0]->SetDefaultValue(stepKnobs_[7]->GetValue());
}

void GateCVSequencer8GUI::UpdateRangeDisplay(bool fromQuantize) {
    if (!rangeStart || !rangeWidth || !quantize) return;
    const float s = rangeStart.Load(), w = rangeWidth.Load();
    const bool quantized = quantize.Load() >= kQuantizeOn;
    const std::string text = quantized ? NoteText(s) + "/" + NoteText(s + w)
                                       : FormatSignificantDigits(s, 4, 3) + "/" + FormatSignificantDigits(s + w, 4, 3);
    // The increments of start and width depend on quantize alone, so moving either of those knobs
    // leaves them as they are.
    if (fromQuantize) {
        for (Knob* k : {startKnob_, widthKnob_})
            if (k != nullptr) k->SetValueIncrement(quantized ? 1.0 / 12.0 : 0.1, 0.001);
    }
    // Knob units per volt of output.
    const double h = w < 0.01f ? 1000.0 : 10.0 / double(w);
    // The normal increment is a semitone when quantized, else 0.1, 0.01 or 0.001 V depending on
    // the width. At 5 V a volt is 2 knob units, so 0.1 V is 0.2 units and a semitone 0.167; at 0.5
    // V a volt is 20 units and 0.01 V is again 0.2.
    double normal;
    if (quantized)
        normal = h / 12.0;
    else if (w >= 1.0f)
        normal = h * 0.1;
    else if (w >= 0.1f)
        normal = h * 0.01;
    else
        normal = h * 0.001;
    for (Knob* k : stepKnobs_)
        if (k != nullptr) k->SetValueIncrement(normal, h * 0.001);
    if (rangeLabel_ != nullptr) rangeLabel_->setText(kiv::JuceText(text), juce::dontSendNotification);
}

void RegisterSequencerPanels() {
    RegisterModuleGUI<GateSequencer8GUI>("GateSequencer8");
    RegisterModuleGUI<GateCVSequencer8GUI>("GateCVSequencer8");
}

}  // namespace QuorvelanderGUI
