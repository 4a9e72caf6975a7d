/*
 * Draws a resonator display that follows a module input and sets a knob when clicked. The base
 * panel creates the display before loading the definition, so that the placeholder can take it
 * over, and then binds the knob and the input. On a tick the input is turned into a key and a
 * position, and the display is repainted if the key changed.
 */
#include "rack_editor/panels/ulvex_gui_base.h"

#include <cmath>

#include "core/module.h"
#include "rack_editor/widgets/sketch_control.h"

namespace QuorvelanderGUI {

namespace {
// Also the key shown at 0 V and the input's upper limit in OnTick, so a change here moves all
// three.
constexpr float kKnobTop = 10.0f;        // the knob's last body
constexpr float kKeyPerVolt = 10.5f;
constexpr float kNearBody = 0.05f;       // within this share of a step of a body it is highlighted
}  // namespace

void UlvexGUIBase::UlvexComponent::Show(float key, float position) {
    value_ = key;
    position_ = position;
    repaint();
}

void UlvexGUIBase::UlvexComponent::resized() {
    columnWidth_ = float(getWidth()) / float(kColumns);
    height_ = float(getHeight());
}

void UlvexGUIBase::UlvexComponent::paint(juce::Graphics& g) {
    // Position 0 lies at the centre of the first column and 1 at the centre of the last, hence the
    // half column added below.
    const float steps = float(kColumns - 1) * position_;
    const float x = (steps + 0.5f) * columnWidth_;
    g.setColour(juce::Colours::white);
    juce::Path down;
    down.addTriangle(x - kMarkerHalfWidth, 0.0f, x + kMarkerHalfWidth, 0.0f, x, kMarkerDepth);
    g.fillPath(down);
    juce::Path up;
    up.addTriangle(x - kMarkerHalfWidth, height_, x + kMarkerHalfWidth, height_, x, height_ - kMarkerDepth);
    g.fillPath(up);
    // At 2.97 steps the fraction is 0.97, so column 3 lights up; at 2.5 no column does.
    const float e = std::fmod(steps, 1.0f);
    if (e <= kNearBody || e >= 1.0f - kNearBody) {
        g.setColour(juce::Colour(kHighlightArgb));
        g.fillRect(juce::Rectangle<float>(columnWidth_ * std::round(steps), 0.0f, columnWidth_, height_));
    }
}

void UlvexGUIBase::UlvexComponent::mouseDown(const juce::MouseEvent& event) {
    if (knob_ == nullptr || getWidth() <= 0) return;
    // A click in column 3 sets 6. A click exactly on the right edge gives an index one past the
    // last column and takes the top value instead.
    const float q = float(kColumns) * event.position.x / float(getWidth());
    const int c = q < 0.0f ? 0 : int(std::floor(q));
    const double value = c > kColumns - 1 ? double(kKnobTop) : 2.0 * c;
    knob_->SetValue(value, true);
    PropagateValue(value);
}

// Sets the knob as a click does, but does not propagate the value again.
void UlvexGUIBase::UlvexComponent::MMPCSetValue(double value) {
    if (knob_ != nullptr) knob_->SetValue(value, true);
}

UlvexGUIBase::UlvexGUIBase(ModuleGUIPanel* panel, Quorvelander::Module* module, const std::string& definition)
    : ModuleGUI(panel, module), ownedDisplay_(std::make_unique<UlvexComponent>()), display_(ownedDisplay_.get()) {
    LoadGUIDefinition(definition);
    if (HasControl("inResonator")) display_->BindKnob(dynamic_cast<KnobBase*>(GetControl("inResonator")));
    if (module != nullptr) resonator_ = module->ReadCVInputValue("inResonator");
}

UlvexGUIBase::~UlvexGUIBase() = default;

void UlvexGUIBase::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    // Once the display is released the pointer is null, so a second "display" placeholder is
    // ignored.
    if (placeholder == nullptr || placeholder->id != "display" || ownedDisplay_ == nullptr) return;
    ownedDisplay_->setBounds(x, y, w, h);
    // From here on the page owns the display with its other controls.
    AddControl(ownedDisplay_.release(), true, true);
}

void UlvexGUIBase::OnTick() {
    if (resonator_) {
        const float v = resonator_.Load();
        // An input of 2 gives key 31 and position 0.2. Both stop changing below 0 and above 10, so
        // comparing keys is enough to notice a move.
        const float key = v < 0.0f ? kKnobTop : kKnobTop + kKeyPerVolt * std::fmin(v, kKnobTop);
        if (key != display_->GetKey()) {
            const float p = 0.1f * v;
            display_->Show(key, p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p));
            OnDisplayMoved();
        }
    }
    // Runs on every tick, even with no input bound.
    AfterTick();
}

}  // namespace QuorvelanderGUI
