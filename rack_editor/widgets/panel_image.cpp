/*
 * Turns a bitmap's pixel size into drawing units; the fractional, rounded-up and truncated sizes
 * rest on one scaling lookup, so they agree for the same image.
 */
#include "rack_editor/widgets/panel_image.h"

#include <cmath>

namespace QuorvelanderGUI {

float GetImageScaling(const juce::Image& image) { return static_cast<float>(kiv::ImageScaling(image)); }

juce::Point<float> GetImageLogicalSize(const juce::Image& image) {
    if (!image.isValid()) return {};
    const float s = GetImageScaling(image);
    return {static_cast<float>(image.getWidth()) * s, static_cast<float>(image.getHeight()) * s};
}

// An image 101 pixels wide at scaling 0.5 measures 50.5, so this gives 51 and the truncated form
// 50.
juce::Point<int> GetImageLogicalSizeRoundedUp(const juce::Image& image) {
    const juce::Point<float> size = GetImageLogicalSize(image);
    return {static_cast<int>(std::ceil(size.x)), static_cast<int>(std::ceil(size.y))};
}

juce::Point<int> GetImageLogicalSizeTruncated(const juce::Image& image) {
    const juce::Point<float> size = GetImageLogicalSize(image);
    return {static_cast<int>(size.x), static_cast<int>(size.y)};
}

}  // namespace QuorvelanderGUI
