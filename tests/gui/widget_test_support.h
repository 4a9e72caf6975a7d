// Helpers of the widget library's tests: presses on a component, a graphics context that only
// records the paths filled into it, and screenshots a test may leave for a person to look at.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace kiv::test {

// A mouse event at pos (component coordinates) pressed at the same place.
inline juce::MouseEvent MouseAt(juce::Component& component, juce::Point<float> pos, juce::ModifierKeys mods,
                                int clicks) {
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 0, 0, 0, 0, 0, &component,
                            &component, now, pos, now, clicks, false);
}

inline juce::ModifierKeys LeftButton() { return juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier); }
inline juce::ModifierKeys RightButton() { return juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier); }

// The bounds of every sub-path of a path, in order.
inline std::vector<juce::Rectangle<float>> SubPathBounds(const juce::Path& path) {
    std::vector<juce::Rectangle<float>> out;
    juce::Path::Iterator it(path);
    bool open = false;
    float left = 0, top = 0, right = 0, bottom = 0;
    auto add = [&](float x, float y) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    };
    auto box = [&] { return juce::Rectangle<float>::leftTopRightBottom(left, top, right, bottom); };
    while (it.next()) {
        if (it.elementType == juce::Path::Iterator::startNewSubPath) {
            if (open) out.push_back(box());
            left = right = it.x1;
            top = bottom = it.y1;
            open = true;
        } else if (it.elementType == juce::Path::Iterator::lineTo) {
            add(it.x1, it.y1);
        } else if (it.elementType == juce::Path::Iterator::quadraticTo) {
            add(it.x1, it.y1);
            add(it.x2, it.y2);
        } else if (it.elementType == juce::Path::Iterator::cubicTo) {
            add(it.x1, it.y1);
            add(it.x2, it.y2);
            add(it.x3, it.y3);
        }
    }
    if (open) out.push_back(box());
    return out;
}

// A context that draws nothing. While recording, it keeps a copy of every path and rectangle
// filled and the colour of each; otherwise it allocates nothing, so allocation counts see only
// the caller's own.
class RecordingContext : public juce::LowLevelGraphicsContext {
public:
    bool recording = true;
    std::vector<juce::Path> paths;
    std::vector<juce::Rectangle<float>> rectangles;
    std::vector<juce::Colour> colours;

    bool isVectorDevice() const override { return false; }
    void setOrigin(juce::Point<int>) override {}
    void addTransform(const juce::AffineTransform&) override {}
    float getPhysicalPixelScaleFactor() override { return 1.0f; }
    bool clipToRectangle(const juce::Rectangle<int>&) override { return true; }
    bool clipToRectangleList(const juce::RectangleList<int>&) override { return true; }
    void excludeClipRectangle(const juce::Rectangle<int>&) override {}
    void clipToPath(const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha(const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects(const juce::Rectangle<int>&) override { return true; }
    juce::Rectangle<int> getClipBounds() const override { return {-100000, -100000, 200000, 200000}; }
    bool isClipEmpty() const override { return false; }
    void saveState() override {}
    void restoreState() override {}
    void beginTransparencyLayer(float) override {}
    void endTransparencyLayer() override {}
    void setFill(const juce::FillType& fill) override { colour_ = fill.colour; }
    void setOpacity(float) override {}
    void setInterpolationQuality(juce::Graphics::ResamplingQuality) override {}
    void fillRect(const juce::Rectangle<int>&, bool) override {}
    void fillRect(const juce::Rectangle<float>& r) override {
        if (!recording) return;
        rectangles.push_back(r);
        colours.push_back(colour_);
    }
    void fillRectList(const juce::RectangleList<float>&) override {}
    void fillPath(const juce::Path& path, const juce::AffineTransform&) override {
        if (!recording) return;
        paths.push_back(path);
        colours.push_back(colour_);
    }
    void drawImage(const juce::Image&, const juce::AffineTransform&) override {}
    void drawLine(const juce::Line<float>&) override {}
    void setFont(const juce::Font& font) override { font_ = font; }
    const juce::Font& getFont() override { return font_; }
    void drawGlyph(int, const juce::AffineTransform&) override {}

private:
    juce::Colour colour_;
    juce::Font font_;
};

// Writes the image as a PNG into the folder $QV_WIDGET_SHOTS names, for a person to look at;
// nothing when it is not set.
inline void LeaveScreenshot(const juce::Image& image, const std::string& name) {
    const char* folder = std::getenv("QV_WIDGET_SHOTS");
    if (folder == nullptr || *folder == '\0') return;
    const juce::File file = juce::File(folder).getChildFile(juce::String(name) + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk()) juce::PNGImageFormat().writeImageToStream(image, out);
}

}  // namespace kiv::test
