// The product's typefaces by file name, from the font folder the scripts name, loaded once per
// (name, size, style) and shared by every instance of the process.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace kiv {

class FontFactory {
public:
    // Stores the font folder (UTF-8 path) under the factory lock.
    static void SetFontPath(const std::string& folder);
    // The font folder; empty until set.
    static std::string GetFontPath();
    // The font of that file at size points (style flags have no effect on a font file); when the
    // file yields no typeface, the default sans-serif font with size as its height and the flags.
    // The font belongs to the factory until process exit: callers copy what they keep. Any thread.
    static const juce::Font* GetFont(const std::string& fileName, float size, int styleFlags);
};

// Reads the whole file and makes a typeface from its bytes; null when it yields none.
juce::Typeface::Ptr LoadTypefaceFromFile(const juce::File& file);

}  // namespace kiv
