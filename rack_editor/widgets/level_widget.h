// A thin bar meter of a module value (0 to 10) with a fading trail of its last fifteen levels:
// rising from the bottom, hanging from the top, or bipolar from the middle. Reads the value on
// the control-timer ticks. Message thread only; the value is read with plain 32-bit loads.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

#include "rack_editor/widgets/control_timer.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

class MiniLevel : public juce::Component, public ControlTimer, public kiv::UpdateGroupMember {
public:
    /// How the bar grows.
    enum LevelType : int {
        kRising = 0,    ///< from the bottom
        kHanging = 1,   ///< from the top
        kBipolar = 2,   ///< from the middle, up for levels above one half
    };
    /// Levels in the fading trail.
    static constexpr int kHistoryLength = 15;
    /// Alpha factor of each trail level, oldest first (0.7 to the power 15 down to 1).
    static constexpr std::array<float, kHistoryLength> kTrailAlpha = {
        0.004747559f, 0.0067822267f, 0.009688898f, 0.013841283f, 0.01977326f,
        0.02824752f,  0.0403536f,    0.057647996f, 0.08235428f,  0.11764898f,
        0.16806999f,  0.24009997f,   0.34299996f,  0.48999998f,  0.7f};

    /// A meter of that size, colour (ARGB) and type.
    MiniLevel(int width, int height, juce::uint32 colour, int levelType);
    ~MiniLevel() override;

    /// Stores the type and repaints.
    void SetLevelType(int levelType);
    /// The type.
    int GetLevelType() const { return levelType_; }
    /// Shows this module value (not owned; null shows 0).
    void SetValuePointer(const float* value);
    /// The trail, newest first.
    const std::array<float, kHistoryLength>& GetHistory() const { return history_; }
    /// The level (0 to 1) the last paint drew.
    float GetLastDrawnLevel() const { return lastDrawnLevel_; }
    /// The level (0 to 1) of the value as last read.
    float GetCurrentLevel() const;
    /// The bar a level (0 to 1) fills, in component coordinates (empty for unknown types).
    juce::Rectangle<float> GetBarArea(float level) const;

    // ControlTimer
    /// Moves the trail one place, reads the value, repaints when anything changed.
    void Tick() override;
    // kiv::UpdateGroupMember
    /// A linked control changed: repaint.
    void OnValueChanged(kiv::UpdateGroupMember* sender) override;
    // juce::Component
    /// The trail, oldest first and faintest, then the current level; remembers it as drawn.
    void paint(juce::Graphics& g) override;

private:
    void DrawBar(juce::Graphics& g, float level, float alphaFactor) const;

    int levelType_;
    juce::Colour colour_;
    const float* value_ = nullptr;
    float lastValue_ = 0.0f;
    std::array<float, kHistoryLength> history_{};
    float lastDrawnLevel_ = 0.0f;
};

}  // namespace QuorvelanderGUI
