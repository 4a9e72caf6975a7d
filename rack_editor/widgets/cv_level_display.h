// A bar that shows a module value, rising from one edge (unipolar range) or growing either way
// from the middle (range across 0). Module panels place it in code; it polls the value on a timer
// of its own, which stops while a parent is hidden (a voice page that is not the current one, a
// closed editor) and starts again, with a poll at once, when they are all shown. Placed on a page
// the rack ticks, the tick polls it at the same pace and its own timer stops until it is shown
// again. Message thread only; the value is read whole (LoadValue) while the audio thread stores it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/module_word.h"
#include "rack_editor/widgets/control_timer.h"
#include "rack_editor/widgets/hidden_watch.h"

namespace kiv::ui {

class CVLevelDisplay : public juce::Component, public juce::Timer, public QuorvelanderGUI::ControlTimer {
public:
    /// Polls trunc(rate) times a second while no parent is hidden (a rate below 1 polls never);
    /// bipolar when min < 0 < max.
    CVLevelDisplay(juce::Colour colour, float min, float max, float rate);
    ~CVLevelDisplay() override;

    /// The module float shown (not owned; may stay null, then the bar shows 0).
    void SetValuePointer(const float* value);
    /// Whether the range runs across 0 (the bar grows from the middle).
    bool IsBipolar() const { return min_ < 0.0f && max_ > 0.0f; }
    /// The rectangle the paint fills for the value now bound, in component coordinates (it may
    /// reach past the component, which clips it).
    juce::Rectangle<float> GetBarArea() const;
    /// Pixels per value unit.
    float GetScale() const { return scale_; }

    /// Fills the bar in the colour; the background stays transparent.
    void paint(juce::Graphics& g) override;
    /// Pixels per value unit = the longer side over the range (0 for an empty range).
    void resized() override;
    /// Repaints when the bound value moved since the last poll.
    void timerCallback() override;
    /// The page's tick: polls, and stops the own timer the tick stands in for.
    void Tick() override;

private:
    float CurrentValue() const { return value_ != nullptr ? Quorvelander::LoadValue(value_) : 0.0f; }
    // Runs the poll while it has something to show, stops it while hidden.
    void UpdatePolling();

    const float* value_ = nullptr;
    juce::Colour colour_;
    float scale_ = 1.0f;
    float lastValue_ = 0.0f;
    float min_;
    float max_;
    int perSecond_;
    HiddenWatch hiddenWatch_{*this, HiddenWatch::Own::kIgnored, [this] { UpdatePolling(); }};
};

}  // namespace kiv::ui
