// The waveform display that scripts place in their draw lists: a row of evenly spaced bars with
// rounded corners, each spanning two values of a float array the display shares with whatever
// native code fills it, faded towards both ends of the row. Lua classes PainterObject,
// SharedBuffer and createWaveform of platformGUI.
#pragma once

#include <lua.hpp>

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "gui/kiv_painter_object.h"

namespace kiv::ui {

/// A float array with shared ownership: a producer keeps a share of values while it fills them.
struct SharedBuffer {
    std::shared_ptr<float[]> values;   ///< freed with its last owner
    std::int64_t size = 0;             ///< number of floats
};

/// A row of bars; bar i spans the values at 2i and 2i + 1 (either order, nominally -1..1).
class WaveformDisplayFrontend final : public PainterObject {
public:
    /// Width of every bar, pixels.
    static constexpr float kBarWidth = 3.0f;
    /// Corner size of every bar.
    static constexpr float kCornerSize = 3.0f;
    /// Colour of the bars (ARGB).
    static constexpr juce::uint32 kBarColour = 0xffdbddde;
    /// Most bars a display may have: more than any screen shows.
    static constexpr int kMaxBarCount = 65536;
    /// Fade factors of the four bars at each end, outermost first.
    static constexpr float kFade[4] = {0.2f, 0.4f, 0.6f, 0.8f};

    /// A display of barCount bars (0 to kMaxBarCount) with every value 0. Throws std::bad_alloc.
    WaveformDisplayFrontend(int width, int height, int barCount);

    /// Always true: the values may change at any time.
    bool NeedsUpdate() const override { return true; }
    /// Draws the bars with the row's top-left at (x, y); allocates nothing. Message thread.
    void Paint(int x, int y, juce::Graphics& g) override;

    /// The values array the bars show.
    SharedBuffer& Values() noexcept { return values_; }
    /// Space before, between and after the bars.
    float Gap() const noexcept { return gap_; }
    /// Number of bars.
    int BarCount() const noexcept { return barCount_; }

private:
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t barCount_;
    float gap_;
    float barWidth_ = kBarWidth;
    SharedBuffer values_;
    std::vector<std::pair<float, float>> snapshot_;
};

/// Adds the class PainterObject (method NeedsUpdate) to platformGUI. Lua lock held.
void RegisterPainterObjectLua(lua_State* L);
/// Adds the classes SharedBuffer and createWaveform (platformGUI.createWaveform(width, height,
/// barCount); methods GetValues and NeedsUpdate) to platformGUI. After RegisterPainterObjectLua.
void RegisterWaveformLua(lua_State* L);

}  // namespace kiv::ui
