#include "rack_editor/widgets/cv_level_display.h"

#include <algorithm>
#include <cmath>

#include "core/module_word.h"

namespace kiv::ui {

CVLevelDisplay::CVLevelDisplay(juce::Colour colour, float min, float max, float rate)
    : colour_(colour), min_(min), max_(max), perSecond_(static_cast<int>(rate)) {
    UpdatePolling();
}

CVLevelDisplay::~CVLevelDisplay() { stopTimer(); }

void CVLevelDisplay::SetValuePointer(const float* value) { value_ = value; }

void CVLevelDisplay::UpdatePolling() {
    if (perSecond_ < 1 || hiddenWatch_.IsHidden()) {
        stopTimer();
        return;
    }
    if (isTimerRunning()) return;
    startTimerHz(perSecond_);
    // Shown again: the bar catches up now rather than a poll later.
    timerCallback();
}

void CVLevelDisplay::resized() {
    const float range = max_ - min_;
    // An empty range has no length to spread the pixels over: the bar then stays at its zero.
    scale_ = range != 0.0f ? static_cast<float>(std::max(getWidth(), getHeight())) / range : 0.0f;
}

void CVLevelDisplay::timerCallback() {
    // Panels may start the display before they have found the module value to show.
    if (value_ == nullptr) return;
    const float value = Quorvelander::LoadValue(value_);
    if (value != lastValue_) {
        lastValue_ = value;
        repaint();
    }
}

void CVLevelDisplay::Tick() {
    timerCallback();
    stopTimer();
}

juce::Rectangle<float> CVLevelDisplay::GetBarArea() const {
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    const bool vertical = h >= w;
    const float v = CurrentValue() * scale_;
    if (!IsBipolar()) return vertical ? juce::Rectangle<float>(0.0f, h - v, w, h) : juce::Rectangle<float>(0.0f, 0.0f, v, h);
    const float length = std::max(w, h);
    const float d = vertical ? -1.0f : 1.0f;
    float start = (length - d) / 2.0f;
    float extent = 1.0f;
    if (v > 0.0f) {
        extent = v + 0.5f;
    } else if (v < 0.0f) {
        start = length / 2.0f + d * v;
        extent = std::abs(v) + 0.5f;
    }
    return vertical ? juce::Rectangle<float>(0.0f, start - extent, w, extent) : juce::Rectangle<float>(start, 0.0f, extent, h);
}

void CVLevelDisplay::paint(juce::Graphics& g) {
    const juce::Rectangle<float> bar = GetBarArea();
    if (!std::isfinite(bar.getY()) || !std::isfinite(bar.getHeight()) || !std::isfinite(bar.getWidth())) return;
    g.setColour(colour_);
    g.fillRect(bar);
}

}  // namespace kiv::ui
