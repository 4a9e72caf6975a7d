// The picture families qv-gui-images draws. Each family lives in a source file of its own in this
// folder and registers itself with a static ImageFamily object, so adding pictures touches no
// shared file.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace qvimages {

// Files are drawn at twice the size they are shown at.
constexpr float kFileScale = 2.0f;

// What every family draws with.
struct Context {
    juce::File folder;   // the Bitmaps folder being written
    juce::Font font;     // the product's medium face, at its default height
};

// Draws one family's files into the context's folder; false after printing what failed.
using DrawFamily = bool (*)(const Context&);

// Registers a family at static-initialisation time.
struct ImageFamily {
    ImageFamily(const char* name, DrawFamily draw);
};

// Writes an image as PNG, replacing the file; false on failure.
bool WritePng(const juce::Image& image, const juce::File& file);

// Paints a picture of the given logical size at twice that size and writes "<name>@2x.png"
// (or "<name>-<index>@2x.png" for index >= 0); the painter works in logical units.
bool WriteAt2x(const Context& context, const juce::String& name, int index, float width, float height,
               const std::function<void(juce::Graphics&)>& paint);

}  // namespace qvimages
