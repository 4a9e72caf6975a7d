#include "rack_editor/rack/screen_resolution_image.h"

#include <algorithm>
#include <cmath>

#include "gui/kiv_draw_scaled_image.h"

namespace QuorvelanderGUI {

namespace {

bool SamePixels(const juce::Image& a, const juce::Image& b) { return a.getPixelData() == b.getPixelData(); }

}  // namespace

const juce::Image& ScreenResolutionImage::For(const juce::Image& source, float pixelScale) {
    const double scaling = kiv::ImageScaling(source);
    // The source's pixels are the screen's: nothing to resample.
    if (!source.isValid() || pixelScale <= 0.0f || std::abs(scaling * pixelScale - 1.0) < 1e-6) return source;
    if (!stale_ && pixelScale == pixelScale_ && SamePixels(source, source_)) return copy_;
    const double unitsWide = source.getWidth() * scaling;
    const double unitsHigh = source.getHeight() * scaling;
    const int width = std::max(1, static_cast<int>(std::ceil(unitsWide * pixelScale)));
    const int height = std::max(1, static_cast<int>(std::ceil(unitsHigh * pixelScale)));
    if (!copy_.isValid() || copy_.getWidth() != width || copy_.getHeight() != height ||
        copy_.getFormat() != source.getFormat())
        copy_ = juce::Image(source.getFormat(), width, height, true);
    else
        copy_.clear(copy_.getBounds());
    {
        juce::Graphics g(copy_);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImageTransformed(source, juce::AffineTransform::scale(static_cast<float>(scaling * pixelScale)), false);
    }
    copy_.getProperties()->set("scaling", 1.0 / pixelScale);
    // An offset counts in pixels of its picture.
    const juce::Point<float> offset = kiv::GetImageOffset(source) * static_cast<float>(scaling * pixelScale);
    if (!offset.isOrigin()) copy_.getProperties()->set("offset", juce::Array<juce::var>{offset.x, offset.y});
    else copy_.getProperties()->remove("offset");
    source_ = source;
    pixelScale_ = pixelScale;
    stale_ = false;
    return copy_;
}

void ScreenResolutionImage::Draw(juce::Graphics& g, const juce::Image& source, float x, float y) {
    kiv::DrawScaledImage(g, For(source, g.getInternalContext().getPhysicalPixelScaleFactor()), x, y, true);
}

}  // namespace QuorvelanderGUI
