// Drawing of images that carry their own drawing scale (property "scaling", 0.5 for the
// double-resolution files) and offset (property "offset", an array of two numbers).
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kiv {

// The image's property "scaling"; 1 when missing or zero.
double ImageScaling(const juce::Image& image);
// The image's property "offset" (x, y); (0, 0) for a null image or anything but an array of two.
juce::Point<float> GetImageOffset(const juce::Image& image);
// Draws the image with its top-left at (x, y), scaled by its "scaling" and moved by its "offset"
// times that scale, without alpha fill. A null image draws nothing; with skipOutsideClip, neither
// does an image whose scaled bounds miss the clip.
void DrawScaledImage(juce::Graphics& g, const juce::Image& image, float x, float y, bool skipOutsideClip);

}  // namespace kiv
