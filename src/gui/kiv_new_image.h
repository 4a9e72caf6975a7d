// Images whose pixels are there. The framework makes an image whose pixel block could not be
// allocated all the same, with no pixels: drawing into it writes through a null. Every image the
// editor draws into is made here, and a want of memory is an exception its caller already takes
// (a paint, a message, a script call), never a crash.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kiv::gui {

/** An image of `format`, `width` x `height` and `type`, its pixels cleared when `clear`. Throws
    std::bad_alloc when its pixels could not be had. */
juce::Image NewImage(juce::Image::PixelFormat format, int width, int height, bool clear = true,
                     const juce::ImageType& type = juce::NativeImageType());

}  // namespace kiv::gui
