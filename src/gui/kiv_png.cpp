#include "gui/kiv_png.h"

#include <png.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/kiv_whole_file.h"

namespace kiv {
namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// A header may ask for any size: decoded images stay within these (64 M pixels is 256 MB).
constexpr png_uint_32 kMaximumSide = 32768;
constexpr uint64_t kMaximumPixels = uint64_t(1) << 26;

}  // namespace

bool HasPngSignature(const void* data, size_t size) {
    return size >= sizeof(kPngSignature) && std::memcmp(data, kPngSignature, sizeof(kPngSignature)) == 0;
}

juce::Image DecodePng(const void* data, size_t size) {
    if (!HasPngSignature(data, size)) return {};
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) return {};
    if (png.width == 0 || png.height == 0 || png.width > kMaximumSide || png.height > kMaximumSide ||
        uint64_t(png.width) * png.height > kMaximumPixels) {
        png_image_free(&png);
        return {};
    }
    png.format = PNG_FORMAT_BGRA;
    std::vector<png_byte> pixels;
    try {
        pixels.resize(PNG_IMAGE_SIZE(png));
    } catch (const std::bad_alloc&) {
        png_image_free(&png);
        return {};
    }
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return {};
    }
    const int width = static_cast<int>(png.width), height = static_cast<int>(png.height);
    juce::Image image(juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    const juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
    // The framework takes a failed allocation of the pixels for an image with no pixels: out of
    // memory, the image is missing, as a damaged file's is.
    if (out.data == nullptr) return {};
    for (int y = 0; y < height; ++y) {
        const png_byte* row = pixels.data() + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const png_byte* p = row + x * 4;
            juce::PixelARGB pixel(p[3], p[2], p[1], p[0]);
            pixel.premultiply();
            *reinterpret_cast<juce::PixelARGB*>(out.getPixelPointer(x, y)) = pixel;
        }
    }
    return image;
}

juce::Image LoadImageFile(const juce::File& file, std::string* problem) {
    const WholeFileRead read = ReadRegularFile(file.getFullPathName().toStdString());
    if (!read.Ok()) {
        if (problem) *problem = read.error;
        return {};
    }
    const std::string& bytes = read.bytes;
    if (bytes.empty()) return {};
    if (HasPngSignature(bytes.data(), bytes.size())) return DecodePng(bytes.data(), bytes.size());
    juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
    juce::ImageFileFormat* format = juce::ImageFileFormat::findImageFormatForStream(in);
    // The framework's own PNG reader is never handed data here (see above).
    if (!format || dynamic_cast<juce::PNGImageFormat*>(format)) return {};
    in.setPosition(0);
    return format->decodeImage(in);
}

}  // namespace kiv
