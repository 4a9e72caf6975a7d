/*
 * Makes the image, then maps it read-only just to see whether its pixel pointer is null; an image
 * with an empty side skips that test.
 */
#include "gui/kiv_new_image.h"

#include <new>

namespace kiv::gui {

juce::Image NewImage(juce::Image::PixelFormat format, int width, int height, bool clear, const juce::ImageType& type) {
    juce::Image image(format, width, height, clear, type);
    if (image.getWidth() > 0 && image.getHeight() > 0) {
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        if (pixels.data == nullptr) throw std::bad_alloc();
    }
    return image;
}

}  // namespace kiv::gui
