#include "gui/kiv_waveform_display.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "gui/kiv_message_thread_deleter.h"
#include "lua/kiv_lua_bind.h"

namespace kiv::ui {

namespace {

// Integral of sqrt(1 - s^2) from 0 to s (s in 0..1).
float QuarterEllipseArea(float s) {
    s = std::clamp(s, 0.0f, 1.0f);
    return 0.5f * (s * std::sqrt(1.0f - s * s) + std::asin(s));
}

// A rounded rectangle with elliptical corners of radii rx, ry (the framework's path clamps a
// corner size so), filled one pixel row at a time where the corners are and in one piece between
// them. Each row gets one rectangle of the row's exact covered area, so the coverage matches the
// curved outline's; a rounded path of a bar a few pixels wide costs the rasteriser many times
// more. No allocation.
class RoundedBar {
public:
    RoundedBar(float x, float y, float w, float h, float cornerSize)
        : x_(x), top_(y), bottom_(y + h), w_(w), rx_(std::min(cornerSize, w * 0.5f)), ry_(std::min(cornerSize, h * 0.5f)) {}

    void Fill(juce::Graphics& g) const {
        if (!(bottom_ > top_) || !(w_ > 0.0f)) return;
        // Whole pixel rows clear of both corners.
        const float bodyTop = std::ceil(top_ + ry_), bodyBottom = std::floor(bottom_ - ry_);
        const bool body = bodyBottom > bodyTop;
        if (body) g.fillRect(juce::Rectangle<float>(x_, bodyTop, w_, bodyBottom - bodyTop));
        for (float row = std::floor(top_); row < bottom_; row += 1.0f) {
            if (body && row >= bodyTop && row < bodyBottom) {
                row = bodyBottom - 1.0f;
                continue;
            }
            const float v0 = std::max(top_, row), v1 = std::min(bottom_, row + 1.0f);
            if (!(v1 > v0)) continue;
            const float width = Area(v0, v1) / (v1 - v0);
            g.fillRect(juce::Rectangle<float>(x_ + (w_ - width) * 0.5f, v0, width, v1 - v0));
        }
    }

private:
    // Area of the shape between heights v0 and v1.
    float Area(float v0, float v1) const {
        const float middle = (top_ + bottom_) * 0.5f;
        float area = 0.0f;
        // The upper half measures distance from the top, the lower half from the bottom.
        if (v0 < middle) area += HalfArea(v0 - top_, std::min(v1, middle) - top_);
        if (v1 > middle) area += HalfArea(bottom_ - v1, bottom_ - std::max(v0, middle));
        return area;
    }
    // Area between distances d0 <= d1 from an end.
    float HalfArea(float d0, float d1) const {
        if (!(d1 > d0)) return 0.0f;
        float area = 0.0f;
        const float c0 = std::min(d0, ry_), c1 = std::min(d1, ry_);
        if (c1 > c0) {   // within the corners: the width shrinks by rx (1 - sqrt(1 - s^2))
            const float s0 = (ry_ - c0) / ry_, s1 = (ry_ - c1) / ry_;
            area += (w_ - 2.0f * rx_) * (c1 - c0) + 2.0f * rx_ * ry_ * (QuarterEllipseArea(s0) - QuarterEllipseArea(s1));
        }
        if (d1 > ry_) area += w_ * (d1 - std::max(d0, ry_));
        return area;
    }

    float x_, top_, bottom_, w_, rx_, ry_;
};

// A value clamped to -1..1; NaN draws as 0.
float ClampValue(float v) {
    if (v >= -1.0f) return v <= 1.0f ? v : 1.0f;
    return v < -1.0f ? -1.0f : 0.0f;
}

// Argument `index` of createWaveform (the class table being called is argument 1, so the
// script's first argument is 2) as a finite integer within the limits.
int IntegerArgument(lua_State* L, int index, const char* name, lua_Number low, lua_Number high) {
    const int scriptIndex = index - 1;
    if (!lua_isnumber(L, index))
        throw lua::ArgumentError(scriptIndex, std::string("number expected, got ") + luaL_typename(L, index));
    const lua_Number n = lua_tonumber(L, index);
    if (!std::isfinite(n)) throw lua::ArgumentError(scriptIndex, std::string(name) + " must be a finite number");
    const lua_Number whole = std::trunc(n);
    if (whole < low || whole > high)
        throw lua::ArgumentError(scriptIndex, std::string(name) + " must be from " + std::to_string(int64_t(low)) +
                                                  " to " + std::to_string(int64_t(high)));
    return static_cast<int>(whole);
}

int NewWaveform(lua_State* L) {
    constexpr lua_Number kIntLow = std::numeric_limits<int32_t>::min();
    constexpr lua_Number kIntHigh = std::numeric_limits<int32_t>::max();
    const int width = IntegerArgument(L, 2, "width", kIntLow, kIntHigh);
    const int height = IntegerArgument(L, 3, "height", kIntLow, kIntHigh);
    const int barCount = IntegerArgument(L, 4, "bar count", 0, WaveformDisplayFrontend::kMaxBarCount);
    // The collector may let go of it on any thread; it is painted on the message thread.
    std::shared_ptr<WaveformDisplayFrontend> display(new WaveformDisplayFrontend(width, height, barCount),
                                                     [](WaveformDisplayFrontend* d) { gui::DeleteOnMessageThread(d); });
    lua::Stack<std::shared_ptr<WaveformDisplayFrontend>>::Push(L, display);
    return 1;
}



}  // namespace

WaveformDisplayFrontend::WaveformDisplayFrontend(int width, int height, int barCount)
    : width_(width), height_(height), barCount_(std::clamp(barCount, 0, kMaxBarCount)) {
    const std::size_t floats = 2 * static_cast<std::size_t>(barCount_);
    values_.values = std::shared_ptr<float[]>(new float[floats == 0 ? 1 : floats]());
    values_.size = static_cast<std::int64_t>(floats);
    snapshot_.assign(static_cast<std::size_t>(barCount_), {0.0f, 0.0f});
    gap_ = (static_cast<float>(width_) - static_cast<float>(barCount_) * barWidth_) / static_cast<float>(barCount_ + 1);
}

void WaveformDisplayFrontend::Paint(int x, int y, juce::Graphics& g) {
    const int n = barCount_;
    const float* values = values_.values.get();
    for (int i = 0; i < n; ++i) snapshot_[static_cast<std::size_t>(i)] = {values[2 * i], values[2 * i + 1]};
    // A bar near both ends (fewer than eight bars) takes both factors; the fade stops at the row.
    for (int k = 0; k < 4; ++k) {
        if (k < n) {
            snapshot_[static_cast<std::size_t>(k)].first *= kFade[k];
            snapshot_[static_cast<std::size_t>(k)].second *= kFade[k];
        }
        if (n - 1 - k >= 0) {
            snapshot_[static_cast<std::size_t>(n - 1 - k)].first *= kFade[k];
            snapshot_[static_cast<std::size_t>(n - 1 - k)].second *= kFade[k];
        }
    }
    g.setColour(juce::Colour(kBarColour));
    const double centre = static_cast<double>(y) + static_cast<double>(height_) * 0.5;
    const double halfHeight = static_cast<double>(height_) * 0.5;
    const float width = std::abs(barWidth_);
    float left = static_cast<float>(x) + gap_;
    for (int i = 0; i < n; ++i) {
        const auto& pair = snapshot_[static_cast<std::size_t>(i)];
        const float a = static_cast<float>(centre + ClampValue(pair.first) * halfHeight);
        const float b = static_cast<float>(centre + ClampValue(pair.second) * halfHeight);
        RoundedBar(left, std::min(a, b), width, std::abs(a - b), kCornerSize).Fill(g);
        left += gap_;
        left += barWidth_;
    }
}

void RegisterPainterObjectLua(lua_State* L) {
    lua::Binding binding(L);
    binding.beginModule("platformGUI")
        .beginClass<PainterObject>("PainterObject")
        .addMethod("NeedsUpdate", [](PainterObject* self) { return self->NeedsUpdate(); })
        .endClass()
        .endModule();
}

void RegisterWaveformLua(lua_State* L) {
    {
        lua::Binding binding(L);
        binding.beginModule("platformGUI");
        binding.beginClass<SharedBuffer>("SharedBuffer").endClass();
        binding.beginClass<WaveformDisplayFrontend>("createWaveform")
            .addBase<PainterObject>()
            .addMethod("GetValues",
                       [](WaveformDisplayFrontend*, lua_State* L) {
                           // The reference keeps its display alive, so it never outlives the values.
                           auto display = lua::Stack<std::shared_ptr<WaveformDisplayFrontend>>::Get(L, 1);
                           lua::Stack<std::shared_ptr<SharedBuffer>>::Push(
                               L, std::shared_ptr<SharedBuffer>(display, &display->Values()));
                           return lua::Pushed{1};
                       })
            .endClass();
        binding.endModule();
    }
    lua::SetClassCall(L, "platformGUI", "createWaveform", lua::Guarded<NewWaveform>);
}

}  // namespace kiv::ui
