// A double-resolution picture kept a second time at the pixel scale of the screen it is painted
// on, so that a paint is a plain copy of pixels: painting a 2x picture on a 1x screen makes the
// renderer resample every pixel on every paint, which costs tens of milliseconds for the cable
// layer and the panel backgrounds of a full rack view. On a 2x screen the picture itself is used.
// Draw resamples only the rows a paint shows (the cable layer spans the whole rack view, most of
// it scrolled away), and the rest as later paints reach them.
//
// Message thread only.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace QuorvelanderGUI {

class ScreenResolutionImage {
public:
    /** The picture to paint for `source` (whose "scaling" property gives drawing units per pixel)
        on a context of `pixelScale` pixels per drawing unit: the source itself when its pixels
        are the screen's, else a copy resampled once and kept until the source, its pixels or the
        scale change. */
    const juce::Image& For(const juce::Image& source, float pixelScale);
    /** The next call makes the copy again (the source's pixels were drawn over in place). */
    void Invalidate() { stale_ = true; }
    /** Paints `source` at (x, y) in drawing units as For's picture would, resampling only the
        rows of the copy inside the context's clip that earlier paints did not resample yet. */
    void Draw(juce::Graphics& g, const juce::Image& source, float x, float y);

private:
    // False when `source` is painted as it is; else makes sure the copy belongs to the source,
    // its pixels and the scale (a new copy starts with nothing resampled).
    bool Prepare(const juce::Image& source, float pixelScale);
    // Resamples the part of `area` (pixels of the copy; whole rows) not resampled yet.
    void Fill(juce::Rectangle<int> area);

    juce::Image source_;
    juce::Image copy_;
    juce::RectangleList<int> resampled_;
    float pixelScale_ = 0.0f;
    bool stale_ = true;
};

}  // namespace QuorvelanderGUI
