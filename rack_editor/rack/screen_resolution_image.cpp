#include "rack_editor/rack/screen_resolution_image.h"

#include <algorithm>
#include <cmath>

#include "gui/kiv_draw_scaled_image.h"

namespace QuorvelanderGUI {

namespace {

bool SamePixels(const juce::Image& a, const juce::Image& b) { return a.getPixelData() == b.getPixelData(); }

}  // namespace

bool ScreenResolutionImage::Prepare(const juce::Image& source, float pixelScale) {
    const double scaling = kiv::ImageScaling(source);
    // The source's pixels are the screen's: nothing to resample.
    if (!source.isValid() || pixelScale <= 0.0f || std::abs(scaling * pixelScale - 1.0) < 1e-6) return false;
    if (!stale_ && pixelScale == pixelScale_ && SamePixels(source, source_)) return true;
    const double unitsWide = source.getWidth() * scaling;
    const double unitsHigh = source.getHeight() * scaling;
    const int width = std::max(1, static_cast<int>(std::ceil(unitsWide * pixelScale)));
    const int height = std::max(1, static_cast<int>(std::ceil(unitsHigh * pixelScale)));
    if (!copy_.isValid() || copy_.getWidth() != width || copy_.getHeight() != height ||
        copy_.getFormat() != source.getFormat())
        copy_ = juce::Image(source.getFormat(), width, height, true);
    else
        copy_.clear(copy_.getBounds());
    copy_.getProperties()->set("scaling", 1.0 / pixelScale);
    // An offset counts in pixels of its picture.
    const juce::Point<float> offset = kiv::GetImageOffset(source) * static_cast<float>(scaling * pixelScale);
    if (!offset.isOrigin()) copy_.getProperties()->set("offset", juce::Array<juce::var>{offset.x, offset.y});
    else copy_.getProperties()->remove("offset");
    resampled_.clear();
    source_ = source;
    pixelScale_ = pixelScale;
    stale_ = false;
    return true;
}

void ScreenResolutionImage::Fill(juce::Rectangle<int> area) {
    juce::RectangleList<int> missing(area.getIntersection(copy_.getBounds()));
    missing.subtract(resampled_);
    if (missing.isEmpty()) return;
    {
        // Rows of the copy are worked out from the source one by one, so a copy made in bands of
        // whole rows has the pixels of one made at once.
        juce::Graphics g(copy_);
        g.reduceClipRegion(missing);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImageTransformed(source_, juce::AffineTransform::scale(static_cast<float>(kiv::ImageScaling(source_) * pixelScale_)),
                               false);
    }
    resampled_.add(missing);
    resampled_.consolidate();
}

const juce::Image& ScreenResolutionImage::For(const juce::Image& source, float pixelScale) {
    if (!Prepare(source, pixelScale)) return source;
    Fill(copy_.getBounds());
    return copy_;
}

void ScreenResolutionImage::Draw(juce::Graphics& g, const juce::Image& source, float x, float y) {
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (!Prepare(source, pixelScale)) {
        kiv::DrawScaledImage(g, source, x, y, true);
        return;
    }
    // The rows of the copy the clip reaches, a row more on each side for partly covered pixels.
    // Whole rows: the renderer treats the first and last pixel of a run apart from the others,
    // so only runs as wide as the copy give the pixels of a copy made at once.
    const juce::Point<float> origin =
        juce::Point<float>(x, y) + kiv::GetImageOffset(source) * static_cast<float>(kiv::ImageScaling(source));
    const juce::Rectangle<int> clip =
        ((g.getClipBounds().toFloat() - origin) * pixelScale).getSmallestIntegerContainer().expanded(1);
    Fill({0, clip.getY(), copy_.getWidth(), clip.getHeight()});
    kiv::DrawScaledImage(g, copy_, x, y, true);
}

}  // namespace QuorvelanderGUI
