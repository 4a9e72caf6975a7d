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
    if (!items || items->size() < 2) return {};
    return {static_cast<float>((*items)[0]), static_cast<float>((*items)[1])};
}

void DrawScaledImage(juce::Graphics& g, const juce::Image& image, float x, float y, bool skipOutsideClip) {
    if (!image.isValid()) return;
    const auto s = static_cast<float>(ImageScaling(image));
    const juce::Point<float> offset = GetImageOffset(image) * s;
    const juce::AffineTransform transform = juce::AffineTransform::scale(s).translated(x + offset.x, y + offset.y);
    if (skipOutsideClip) {
        const juce::Rectangle<float> bounds = image.getBounds().toFloat().transformedBy(transform);
        if (!g.getClipBounds().toFloat().intersects(bounds)) return;
    }
    g.drawImageTransformed(image, transform, false);
}

}  // namespace kiv
