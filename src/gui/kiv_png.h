// PNG decoding that survives bad data. The framework's PNG reader, built against the system
// libpng, crashes on data that is not a valid PNG (its error handler returns into libpng), so
// every PNG the scripted GUI reads comes through here.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <string>

namespace kiv {

// True when the bytes begin with the PNG signature.
bool HasPngSignature(const void* data, size_t size);
// The PNG in the bytes as a software ARGB image (premultiplied); an invalid image when the
// bytes are not a readable PNG.
juce::Image DecodePng(const void* data, size_t size);
// The image file's content decoded (PNG through DecodePng, other formats by the framework's
// loaders); an invalid image when it cannot be read or decoded. Only a regular file of a sane
// size is read; when it is not read, *problem (when given) says "<path>: <why>".
juce::Image LoadImageFile(const juce::File& file, std::string* problem = nullptr);

}  // namespace kiv
