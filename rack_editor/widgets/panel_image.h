// How the rack editor draws and sizes its bitmaps. Every picture is stored at double resolution
// and says how it is to be drawn through two image properties: "scaling" (drawing units per image
// pixel; the image factory sets 0.5) and "offset" (a shift in image pixels). Widgets, panels, the
// cable painter and the scripted components' draw lists all place images through the same
// function (the scripted GUI library's), so a picture lands on the same spot everywhere.
//
// Called while painting or laying out, on the message thread.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include "gui/kiv_draw_scaled_image.h"

namespace QuorvelanderGUI {

/** Draws the image with its top-left pixel at (x, y) plus its scaled offset; cull skips an image wholly outside the clip. */
using kiv::DrawScaledImage;
/** The image's "offset" (x, y) in image pixels; (0, 0) for a null image or anything but an array of two numbers. */
using kiv::GetImageOffset;

/** Drawing units per image pixel: the "scaling" property, 1 when absent, zero or for a null image. */
float GetImageScaling(const juce::Image& image);

/** The size a widget takes from an image: pixel size times scaling ((0, 0) for a null image). */
juce::Point<float> GetImageLogicalSize(const juce::Image& image);

/** The logical size with each side rounded up to whole points. */
juce::Point<int> GetImageLogicalSizeRoundedUp(const juce::Image& image);

/** The logical size with each side truncated to whole points. */
juce::Point<int> GetImageLogicalSizeTruncated(const juce::Image& image);

}  // namespace QuorvelanderGUI
