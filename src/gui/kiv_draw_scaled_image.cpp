#include "gui/kiv_draw_scaled_image.h"

namespace kiv {

double ImageScaling(const juce::Image& image) {
    if (!image.isValid()) return 1.0;
    const juce::NamedValueSet* properties = const_cast<juce::Image&>(image).getProperties();
    const double s = properties ? static_cast<double>(properties->getWithDefault("scaling", 1.0)) : 1.0;
    return s == 0.0 ? 1.0 : s;
}

juce::Point<float> GetImageOffset(const juce::Image& image) {
    if (!image.isValid()) return {};
    const juce::var offset = const_cast<juce::Image&>(image).getProperties()->getWithDefault("offset", {});
    const juce::Array<juce::var>* items = offset.getArray();
    if (!items || items->size() != 2) return {};
    return {static_cast<float>((*items)[0]), static_cast<float>((*items)[1])};
}

void DrawScaledImage(juce::Graphics& g, const juce::Image& image, float x, float y, bool skipOutsideClip) {
    if (!image.isValid()) return;
    const auto s = static_cast<float>(ImageScaling(image));
    const juce::Point<float> offset = GetImageOffset(image) * s;
    const juce::AffineTransform transform = juce::AffineTransform::scale(s).translated(x + offset.x, y + offset.y);
    if (skipOutsideClip) {
        // Whole pixels, one more than the scaled size: an image that reaches into the clip by any
        // part of a pixel is drawn (the context clips it); only one wholly outside is skipped.
        const juce::Rectangle<int> bounds(static_cast<int>(x + offset.x), static_cast<int>(y + offset.y),
                                          static_cast<int>(static_cast<float>(image.getWidth()) * s) + 1,
                                          static_cast<int>(static_cast<float>(image.getHeight()) * s) + 1);
        if (!g.getClipBounds().intersects(bounds)) return;
    }
    g.drawImageTransformed(image, transform, false);
}

}  // namespace kiv
