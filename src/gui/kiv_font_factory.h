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
    // file yields no typeface, the default sans-serif font with size as its height and the flags,
    // and a line on stderr naming the file and why.
    // The font belongs to the factory until process exit: callers copy what they keep. Any thread.
    static const juce::Font* GetFont(const std::string& fileName, float size, int styleFlags);
};

// Reads the whole file (only a regular file of a sane size) and makes a typeface from its bytes
// once FreeType has opened them as a usable font; null when it yields none, with the reason
// ("<path>: <why>") in *problem when given. With systemFallback, characters the font lacks are
// drawn with system fonts that have them (kiv_text_fallback.h).
juce::Typeface::Ptr LoadTypefaceFromFile(const juce::File& file, std::string* problem = nullptr,
                                         bool systemFallback = true);

}  // namespace kiv
