/*
 * Draws a bar for a module value over a fading trail of earlier levels. Painting and ticking feed
 * each other: paint notes the level it drew in lastDrawnLevel_, and the next Tick moves that into
 * the trail before it reads the new value. The trail therefore holds painted levels, not raw
 * readings.
 */
#include "rack_editor/widgets/level_widget.h"

#include <algorithm>
#include <cmath>

#include "core/module_word.h"

namespace QuorvelanderGUI {

namespace {

// Module values run 0 to 10; the bar runs 0 to 1.
constexpr float kValueToLevel = 0.1f;

}  // namespace

MiniLevel::MiniLevel(int width, int height, juce::uint32 colour, int levelType)
    : levelType_(levelType), colour_(colour) {
    setSize(width, height);
}

MiniLevel::~MiniLevel() = default;

void MiniLevel::SetLevelType(int levelType) {
    levelType_ = levelType;
    repaint();
}

// The pointer is kept for later ticks, so the value must outlive it. The trail is not cleared; its
// old levels move out tick by tick.
void MiniLevel::SetValuePointer(const float* value) {
    value_ = value;
    lastValue_ = value != nullptr ? Quorvelander::LoadValue(value) : 0.0f;
}

// A value of 7.5 gives 0.75; values below 0 or above 10 give 0 or 1.
float MiniLevel::GetCurrentLevel() const { return std::clamp(lastValue_ * kValueToLevel, 0.0f, 1.0f); }

void MiniLevel::Tick() {
    bool changed = false;
    // Runs from the oldest entry down, so each level is copied before it is overwritten.
    for (int i = kHistoryLength - 1; i > 0; --i) {
        if (history_[static_cast<size_t>(i)] != history_[static_cast<size_t>(i - 1)]) changed = true;
        history_[static_cast<size_t>(i)] = history_[static_cast<size_t>(i - 1)];
    }
    if (history_[0] != lastDrawnLevel_) changed = true;
    history_[0] = lastDrawnLevel_;
    const float value = value_ != nullptr ? Quorvelander::LoadValue(value_) : lastValue_;
    if (value_ != nullptr && value != lastValue_) {
        lastValue_ = value;
        changed = true;
    }
    // A steady value goes on repainting until all fifteen entries hold the drawn level, then the
    // repaints stop.
    if (changed) repaint();
}

void MiniLevel::OnValueChanged(kiv::UpdateGroupMember*) { repaint(); }

juce::Rectangle<float> MiniLevel::GetBarArea(float level) const {
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    switch (levelType_) {
        case kRising: return {0.0f, h - level * h, w, level * h};
        // The bar covers what the level leaves: full height at level 0, nothing at 1.
        case kHanging: return {0.0f, 0.0f, w, (1.0f - level) * h};
        case kBipolar: {
            const float half = h / 2.0f;
            const float v = (level - 0.5f) * h;
            if (level >= 0.5f) {
                // With height 40, level 0.75 gives a bar from 10 to 20.125. The minimum of 0.25
                // keeps a thin line around the middle visible at level 0.5.
                const float barHeight = std::max(v + 0.125f, 0.25f);
                return {0.0f, half + 0.125f - barHeight, w, barHeight};
            }
            return {0.0f, half - 0.125f, w, std::max(0.125f - v, 0.25f)};
        }
        default: return {};
    }
}

void MiniLevel::DrawBar(juce::Graphics& g, float level, float alphaFactor) const {
    // Scales the colour's own alpha: 200 with factor 0.7 gives 140.
    const int alpha = std::min(255, static_cast<int>(std::lround(colour_.getAlpha() * alphaFactor)));
    g.setColour(colour_.withAlpha(static_cast<juce::uint8>(alpha)));
    g.fillRect(GetBarArea(level));
}

void MiniLevel::paint(juce::Graphics& g) {
    // The trail is stored newest first but the alphas oldest first, so the index is mirrored:
    // entry 14 takes alpha 0 and entry 0 takes alpha 14.
    for (int i = kHistoryLength - 1; i >= 0; --i)
        DrawBar(g, history_[static_cast<size_t>(i)], kTrailAlpha[static_cast<size_t>(kHistoryLength - 1 - i)]);
    const float level = GetCurrentLevel();
    DrawBar(g, level, 1.0f);
    lastDrawnLevel_ = level;
}

}  // namespace QuorvelanderGUI
