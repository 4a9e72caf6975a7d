/*
 * Builds the eight-segment envelope's page and keeps its picture in step with the controls. The
 * constructor loads the definition, fills the drop-downs, collects the 24 knobs and joins them
 * with the mode and length menus in one update group. A change in that group redraws the picture
 * and relinks the knobs' reset values, as does showing the page. Both steps do nothing unless
 * HasAllControls holds, so an incomplete definition still gives a page, but without a drawn
 * envelope.
 */
#include "rack_editor/panels/eight_segment_envelope_panel.h"

#include <cstdio>
#include <string>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/eight_segment_env_display.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/sketch_controls.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

namespace {

constexpr juce::uint32 kLineColour = 0xFFF8C068;
constexpr juce::uint32 kSeparatorColour = 0xFF46453F;
constexpr float kLineWidth = 1.0f;
constexpr float kMargin = 2.0f;
constexpr float kSeparatorWidth = 1.0f;
constexpr juce::uint32 kDropDownTextColour = 0xFFD7D7D7;
constexpr float kDropDownTextHeight = 10.0f;
// The order matters: knobs_ is filled row by row from this list, and the time, level and shape
// getters rely on offsets 0, 8 and 16.
constexpr const char* kKnobRows[] = {"inTime", "inLevel", "inShape"};

// The two special modes are negative so that 0 to 7 can name the sustain segment. Labels count
// from 1 and values from 0: "Sus 3" stores 2.
std::vector<DropDownMenu::Item> ModeItems() {
    std::vector<DropDownMenu::Item> items = {{"Full", -2.0f}, {"Loop", -1.0f}};
    for (int k = 0; k < EightSegmentEnvelopeModule::kSegmentCount; ++k)
        items.push_back({"Sus " + std::to_string(k + 1), static_cast<float>(k)});
    return items;
}

std::vector<DropDownMenu::Item> LengthItems() {
    std::vector<DropDownMenu::Item> items;
    // Unlike the sustain modes, a length is stored as the number shown, from 1 to 8.
    for (int k = 1; k <= EightSegmentEnvelopeModule::kSegmentCount; ++k)
        items.push_back({std::to_string(k), static_cast<float>(k)});
    return items;
}

std::vector<DropDownMenu::Item> BitsItems() {
    std::vector<DropDownMenu::Item> items;
    for (int bits : {2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16})
        items.push_back({std::to_string(bits) + "-bit", static_cast<float>(bits)});
    // "Full" is stored as 32, above the largest listed depth of 16.
    items.push_back({"Full", 32.0f});
    return items;
}

// The drop-down's item list, text colour and height, when the control is a drop-down.
void SetupDropDown(ModuleGUI& page, const std::string& name, const std::vector<DropDownMenu::Item>& items) {
    if (!page.HasControl(name)) return;
    auto* dropDown = dynamic_cast<DropDownMenu*>(page.GetControl(name));
    if (dropDown == nullptr) return;
    dropDown->SetItems(items, 0);
    // The style is read, changed in two fields and set back, so its other settings stay as the
    // definition gave them.
    TextStyle style = dropDown->GetStyle();
    style.textColour = kDropDownTextColour;
    style.fontHeight = kDropDownTextHeight;
    dropDown->SetStyle(style);
    // Show the chosen item's text at once, not from the next tick on.
    if (auto* sketch = dynamic_cast<SketchDropDown*>(dropDown)) sketch->RefreshText();
}

}  // namespace

// The picture is created in the initialiser list, so it is ready when loading the definition
// brings the "display" placeholder to HandlePlaceholder. display_ is declared after ownedDisplay_
// and relies on that order for its value.
EightSegmentEnvelopeModule::EightSegmentEnvelopeModule(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module),
      modeItems_(ModeItems()),
      lengthItems_(LengthItems()),
      bitsItems_(BitsItems()),
      ownedDisplay_(std::make_unique<EightSegmentEnvDisplay>()),
      display_(ownedDisplay_.get()) {
    LoadGUIDefinition("eight-segment-envelope");
    SetOnlineHelpPage("99-8-segment-envelope");
    // The reset jack takes what a trigger input takes.
    ClearQuickConnectRules("jack:inReset");
    AddTrigQuickConnectRules("jack:inReset");

    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    for (int k = 0; k < kSegmentCount; ++k) {
        SetupIndexedBubble("inTime", k, shared.seconds, nullptr, nullptr);
        SetupIndexedBubble("inShape", k, shared.bipolarKnobPercentFormatter, nullptr, nullptr);
        SetupIndexedBubble("inLevel", k, shared.volts, nullptr, nullptr);
    }
    SetupDropDown(*this, "text-display-dropdown:inMode", modeItems_);
    SetupDropDown(*this, "text-display-dropdown:inLength", lengthItems_);
    SetupDropDown(*this, "text-display-dropdown:inBits", bitsItems_);

    length_ = dynamic_cast<DropDownMenu*>(GetControl("inLength"));
    mode_ = dynamic_cast<DropDownMenu*>(GetControl("inMode"));
    allKnobs_ = true;
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < kSegmentCount; ++k) {
            Knob* knob = dynamic_cast<Knob*>(GetIndexedControl(kKnobRows[row], k));
            // Row and segment give one flat index: the level knob of the third segment is 1 * 8 +
            // 2 = 10.
            knobs_[row * kSegmentCount + k] = knob;
            // One missing knob clears the flag for the life of the page, and the constructor then
            // returns before any group is made.
            allKnobs_ = allKnobs_ && knob != nullptr;
        }
    if (!allKnobs_) {
        std::fprintf(stderr,
                     "8-segment Envelope: One of inTime1 to 8, inLevel1 to 8 or inShape1 to 8 was not found as a "
                     "knob in the GUI.\n");
        return;
    }
    // The first drawing and linking are done by hand, since the group's callback runs on later
    // changes.
    UpdateDisplay();
    LinkKnobDefaults();
    // The group belongs to its members: it deletes itself when the last of them leaves.
    kiv::SelfDeletingGroupMaker group(true);
    // The menus may be missing and are tested, while the knobs were all found by this point. The
    // bit-depth menu stays out because the picture does not use it.
    if (length_ != nullptr) group->AddMember(length_);
    if (mode_ != nullptr) group->AddMember(mode_);
    for (Knob* knob : knobs_) group->AddMember(knob);
    group->SetCallbacks(
        [this](kiv::UpdateGroupMember*) {
            UpdateDisplay();
            LinkKnobDefaults();
        },
        nullptr, nullptr);
    group.Keep();
}

EightSegmentEnvelopeModule::~EightSegmentEnvelopeModule() = default;

// Guards UpdateDisplay and LinkKnobDefaults, which use the knobs and menus without further null
// tests. The menus must also have a value word, as the drawing loads from both.
bool EightSegmentEnvelopeModule::HasAllControls() const {
    return allKnobs_ && mode_ != nullptr && length_ != nullptr && mode_->GetValueWord() && length_->GetValueWord();
}

void EightSegmentEnvelopeModule::OnPageShown() {
    UpdateDisplay();
    LinkKnobDefaults();
}

void EightSegmentEnvelopeModule::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w,
                                                   int h) {
    // Once the picture has been handed over ownedDisplay_ is null, so a second "display"
    // placeholder is ignored. display_ still points at the picture for later drawing.
    if (placeholder == nullptr || placeholder->id != "display" || ownedDisplay_ == nullptr) return;
    display_->SetColours(kLineColour, kLineColour, kSeparatorColour, kSeparatorColour, kLineWidth, kMargin,
                         kSeparatorWidth);
    display_->setSize(w, h);
    display_->setCentrePosition(x + w / 2, y + h / 2);
    // From here on the page owns the picture with its other controls.
    AddControl(ownedDisplay_.release(), true, true);
}

void EightSegmentEnvelopeModule::UpdateDisplay() {
    if (!HasAllControls()) return;
    std::vector<float> times(kSegmentCount), levels(kSegmentCount), shapes(kSegmentCount);
    for (int k = 0; k < kSegmentCount; ++k) {
        const double p = GetTimeKnob(k)->GetPosition();
        // Segment widths follow the squared knob travel, as the times do.
        times[k] = static_cast<float>(p * p);
        // Levels are turned upside down: a knob at 0.75 gives 0.25, and one at the top gives 0.
        levels[k] = static_cast<float>(1.0 - GetLevelKnob(k)->GetPosition());
        // The shape passes its actual value, not its travel as the other two rows do.
        shapes[k] = static_cast<float>(GetShapeKnob(k)->GetValue());
    }
    display_->SetEnvelope(times, levels, shapes, length_->GetValueWord().Load(), mode_->GetValueWord().Load());
}

void EightSegmentEnvelopeModule::LinkKnobDefaults() {
    if (!HasAllControls()) return;
    // Stops one short because it writes to k + 1. The first segment has no predecessor and keeps
    // its own default, and shape knobs are not linked.
    for (int k = 0; k + 1 < kSegmentCount; ++k) {
        // This moves the neighbour's reset target, not its value. Resetting knob 2 is itself a
        // change, which runs this again and passes the value on to knob 3.
        GetTimeKnob(k + 1)->SetDefaultValue(GetTimeKnob(k)->GetValue());
        GetLevelKnob(k + 1)->SetDefaultValue(GetLevelKnob(k)->GetValue());
    }
}

void RegisterEightSegmentEnvelopePanel() {
    RegisterModuleGUI<EightSegmentEnvelopeModule>("EightSegmentEnvelopeModule");
}

}  // namespace QuorvelanderGUI
