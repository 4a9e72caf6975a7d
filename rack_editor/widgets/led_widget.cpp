/*
 * Shows a module value as a light and, when given a click target, writes that value on a mouse
 * press. Timer ticks and refresh requests both end in Refresh, which copies the bound value into
 * shownValue_ and repaints only on a change; painting works from that copy through GetLevel and
 * does not read the module. A click stores into the module word and leaves shownValue_ alone, so
 * the light follows when Refresh next reads the word.
 */
#include "rack_editor/widgets/led_widget.h"

#include <algorithm>
#include <cmath>

#include "gui/kiv_image_factory.h"
#include "rack_editor/rack/undo_step.h"
#include "rack_editor/widgets/guarded_handler.h"
#include "rack_editor/widgets/panel_image.h"

namespace QuorvelanderGUI {

namespace {

juce::Image LoadNamedImage(const std::string& name) {
    if (name.empty()) return {};
    return kiv::ImageFactory::GetImage(kiv::ImageFactory::GetImagePath(), name, kiv::ImageFactory::kNoIndex, {});
}

// Two values differ only when they compare ordered and unequal (a NaN never counts as a change).
bool Differ(float a, float b) { return std::isless(a, b) || std::isgreater(a, b); }

}  // namespace

Led::Led(const std::string& unlitImageName, const std::string& litImageName, int size)
    : unlitImage_(LoadNamedImage(unlitImageName)), litImage_(LoadNamedImage(litImageName)) {
    // The images are loaded in the initialiser list, so the lit one can already be asked for its
    // width here.
    if (size <= 0) size = litImage_.isValid() ? GetImageLogicalSizeRoundedUp(litImage_).x : kDefaultSize;
    size_ = size;
    setSize(size_, size_);
}

Led::Led(const std::string& litImageName, int size) : Led(std::string(), litImageName, size) {}

Led::~Led() = default;

// Keeps the pointer and reads through it on later refreshes, so the value must outlive the
// binding. The copy is taken at once, so Refresh reacts only to changes after this call.
void Led::SetValuePointer(const float* value) {
    displayValue_ = value;
    shownValue_ = value != nullptr ? Quorvelander::LoadValue(value) : 0.0f;
}

// Display and click share one word here, and compare mode is switched on, so the light tells
// whether the word holds selectValue rather than how large it is.
void Led::SetSelectorPointer(const Quorvelander::ModuleWord& value, float selectValue) {
    clickTarget_ = value;
    displayValue_ = value.View().Address();
    clickValue_ = selectValue;
    toggle_ = false;
    shownValue_ = value.Load();
    compareMode_ = true;
    compareValue_ = selectValue;
    repaint();
}

void Led::SetSwitchPointer(const Quorvelander::ModuleWord& value, float onValue) {
    SetSelectorPointer(value, onValue);
    // Must follow SetSelectorPointer, which clears the flag.
    toggle_ = true;
}

void Led::SetReferenceValue(float value) {
    compareMode_ = true;
    compareValue_ = value;
    repaint();
}

void Led::SetClickCallback(ClickCallback callback) { clickCallback_ = std::move(callback); }

void Led::SetTwoStateMode(bool twoState) {
    twoState_ = twoState;
    repaint();
}

void Led::Refresh() {
    if (displayValue_ == nullptr) return;
    const float value = Quorvelander::LoadValue(displayValue_);
    if (!Differ(value, shownValue_)) return;
    // The repaint is only queued, so paint runs later and sees the value assigned below.
    repaint();
    shownValue_ = value;
}

// A plain value is clamped: 12 gives 10 and -3 gives 0. Compare mode needs exact equality: with
// compareValue_ 5, a value of 5 gives 10 and 4.9 gives 0.
float Led::GetLevel() const {
    float level = shownValue_;
    if (compareMode_) level = shownValue_ == compareValue_ ? kFullLevel : 0.0f;
    return std::clamp(level, 0.0f, kFullLevel);
}

void Led::Tick() { Refresh(); }

void Led::RefreshFromValue(bool) { Refresh(); }

void Led::OnValueChanged(kiv::UpdateGroupMember*) { repaint(); }

void Led::Click(const juce::MouseEvent& event) {
    juce::Component::unfocusAllComponents();
    if (clickTarget_) {
        // Opened before the store so that the write belongs to the step; it lasts to the end of
        // this block, past the three notices but not into the callback.
        UndoStep step(GetUndoRedoManager(), "Button Push");
        // Anything but 0 counts as on: with clickValue_ 10, a word holding 3 goes to 0 and the
        // next click writes 10.
        if (toggle_)
            clickTarget_.Store(clickTarget_.Load() != 0.0f ? 0.0f : clickValue_);
        else
            clickTarget_.Store(clickValue_);
        // Sent after the store, as a full begin, change and end, so a click reads like a complete
        // gesture to the linked controls.
        SendChangeBegins(false);
        SendValueChanged(true);
        SendChangeEnds(false);
    }
    // Calling an empty std::function would throw.
    if (clickCallback_) clickCallback_(event);
}

void Led::mouseDown(const juce::MouseEvent& event) {
    RunGuarded("QuorvelanderGUI::Led::mouseDown", [&] { Click(event); });
}

bool Led::hitTest(int x, int y) { return GetRecordedFrame().contains(x, y); }

void Led::PaintLevel(juce::Graphics& g, float level) {
    if (litImage_.isValid()) {
        if (twoState_) {
            if (level >= kTwoStateThreshold)
                DrawScaledImage(g, litImage_, 0.0f, 0.0f, false);
            else
                DrawScaledImage(g, unlitImage_, 0.0f, 0.0f, false);
            return;
        }
        DrawScaledImage(g, unlitImage_, 0.0f, 0.0f, false);
        // Set between the two draws so that only the lit image fades over the unlit one: level 5
        // gives opacity 0.5.
        g.setOpacity(level * 0.1f);
        DrawScaledImage(g, litImage_, 0.0f, 0.0f, false);
        return;
    }
    const juce::Rectangle<float> frame = GetRecordedFrame().toFloat();
    // Half the width as corner radius turns a square frame into a circle.
    const float corner = frame.getWidth() / 2.0f;
    g.setColour(juce::Colour(kBodyColour));
    g.fillRoundedRectangle(frame.reduced(0.25f), corner);
    // At level 0 the glow is fully transparent and the dark body shows alone.
    g.setColour(juce::Colour(kGlowColour).withMultipliedAlpha(level * 0.1f));
    g.fillRoundedRectangle(frame, corner);
    g.setColour(juce::Colour(kRimColour));
    // The one-unit stroke is centred on its path, so the inset of 0.5 keeps the rim inside the
    // frame.
    g.drawRoundedRectangle(frame.reduced(0.5f), corner, 1.0f);
}

void Led::paint(juce::Graphics& g) {
    RunGuarded("QuorvelanderGUI::Led::paint", [&] { PaintLevel(g, GetLevel()); });
}

void Led::AdjustBoundsImp() {
    if (!litImage_.isValid()) return;
    const juce::Point<int> size = GetImageLogicalSizeRoundedUp(litImage_);
    const juce::Rectangle<int> frame = getBounds();
    // Moves the corner by half the size difference to keep the centre: a 10 x 10 frame at (10, 10)
    // with a 16 x 16 image becomes 16 x 16 at (7, 7). A smaller image shrinks the component in the
    // same way.
    setBounds(frame.getX() - (size.x - frame.getWidth()) / 2, frame.getY() - (size.y - frame.getHeight()) / 2, size.x,
              size.y);
}

}  // namespace QuorvelanderGUI
